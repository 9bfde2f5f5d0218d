/*
 * Keeps a stream's fixed ICY and HTTP header lines and its latest metadata text, and runs the sync
 * callbacks on each change of text. takeMeta swaps the text under the tag lock, then fireSyncs
 * calls the callbacks under the sync lock. detachSyncs sets a flag that stops any further
 * callbacks.
 */
#include "audio/StreamTags.h"

namespace qvm::audio {

StreamTags::StreamTags(StreamHandle stream, std::vector<std::string> icy,
                       std::vector<std::string> http, std::string meta)
    : m_stream(stream), m_meta(std::move(meta)), m_icy(std::move(icy)), m_http(std::move(http)) {}

// Replaces `lines` with the chosen kind and returns false when it is empty; Meta with no text yet
// yields no line.
bool StreamTags::get(TagKind kind, std::vector<std::string>& lines) const {
    switch (kind) {
        case TagKind::Icy:
            lines = m_icy;
            break;
        case TagKind::Http:
            lines = m_http;
            break;
        case TagKind::Meta: {
            std::lock_guard lock(m_tagMutex);
            lines.clear();
            if (!m_meta.empty()) {
                lines.push_back(m_meta);
            }
            break;
        }
    }
    return !lines.empty();
}

void StreamTags::addSync(SyncHandle sync, SyncProc proc, void* user) {
    std::lock_guard lock(m_syncMutex);
    // After a detach, new syncs are dropped so the cleared list stays empty.
    if (!m_syncsDetached.load()) {
        m_syncs.push_back({sync, proc, user});
    }
}

void StreamTags::detachSyncs(bool fromCallback) {
    m_syncsDetached.store(true);
    if (fromCallback) {
        return;  // inside a callback: the reader checks the flag before each call
    }
    std::lock_guard lock(m_syncMutex);  // waits for a running callback to return
    m_syncs.clear();
}

void StreamTags::takeMeta(std::string meta) {
    if (meta.empty()) {
        return;
    }
    {
        std::lock_guard lock(m_tagMutex);
        // An unchanged text fires nothing, so callbacks hear each title once.
        if (meta == m_meta) {
            return;
        }
        m_meta = std::move(meta);
    }
    // Called after the tag lock is released, so a callback may call get(Meta) without locking the
    // same mutex twice.
    fireSyncs();
}

void StreamTags::fireSyncs() {
    std::lock_guard lock(m_syncMutex);
    for (const Sync& sync : m_syncs) {
        // Checked before each call, so a detach made inside a callback skips the rest.
        if (m_syncsDetached.load()) {
            break;
        }
        try {
            sync.proc(sync.handle, m_stream, sync.user);
        } catch (...) {
            // A failing callback must not end the stream.
        }
    }
}

}  // namespace qvm::audio
