#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioEngine.h"

namespace qvm::audio {

// A stream's header lines and its latest metadata text, and the sync
// callbacks that hear of each new text. The text is set on the stream's
// reader thread and read on any; the callbacks run on the reader thread.
class StreamTags {
  public:
    StreamTags(StreamHandle stream, std::vector<std::string> icy, std::vector<std::string> http,
               std::string meta);
    StreamTags(const StreamTags&) = delete;
    StreamTags& operator=(const StreamTags&) = delete;

    bool get(TagKind kind, std::vector<std::string>& lines) const;

    void addSync(SyncHandle sync, SyncProc proc, void* user);
    // After this returns no sync callback runs any more; `fromCallback`:
    // called from one of them, on the reader thread, when none starts after
    // the current one.
    void detachSyncs(bool fromCallback);

    // Reader thread: the metadata text polled now (empty: none); a new one is
    // kept, and the callbacks run.
    void takeMeta(std::string meta);

  private:
    struct Sync {
        SyncHandle handle;
        SyncProc proc;
        void* user;
    };

    void fireSyncs();

    const StreamHandle m_stream;

    mutable std::mutex m_tagMutex;
    std::string m_meta;  // m_tagMutex
    const std::vector<std::string> m_icy;
    const std::vector<std::string> m_http;

    std::mutex m_syncMutex;  // held while the callbacks run
    std::vector<Sync> m_syncs;
    std::atomic<bool> m_syncsDetached{false};
};

}  // namespace qvm::audio
