/*
 * Carries packets from the UI thread to the link thread, and commands back, all under one mutex.
 * Each post copies the packet into every feed's PeerQueue and returns true only for the first post
 * since the link last called takeLinkWake, so one queued wake-up covers any number of posts. The
 * link then pulls packets with next and releases them with done. Commands take the reverse path
 * through pushCommand and takeCommands, with their own pending flag. After close, waitIdle sleeps
 * on m_idle until every queue is drained and nothing is on the wire.
 */
#include "studio/StudioFeeds.h"

#include "studio/StudioProtocol.h"

namespace qvm {

namespace {

// Packs two halves into an lParam: Command(0x0002, 0x0005) gives 0x00020005.
constexpr std::uint32_t Command(std::uint16_t hi, std::uint16_t lo) {
    return static_cast<std::uint32_t>(hi) << 16 | lo;
}

}  // namespace

bool StudioFeeds::wakeLink() {
    // With no feed counted there is nothing to deliver, so no wake-up is posted; once one is
    // pending, later posts return false until takeLinkWake clears the flag.
    const bool post = !m_linkWakePending && !m_feeds.empty();
    m_linkWakePending = m_linkWakePending || post;
    return post;
}

void StudioFeeds::publish(const StudioSnapshot& snapshot) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot = snapshot;
}

bool StudioFeeds::postNote(std::uint32_t lParam) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The high half names the note; only NoteSilence and NoteOnline change the snapshot, and every
    // other note is just queued.
    const auto hi = static_cast<std::uint16_t>(lParam >> 16);
    if (hi == kNoteSilence) {
        m_snapshot.silence = true;
    } else if (hi == kNoteOnline) {
        m_snapshot.silence = false;
    }
    for (auto& [handle, feed] : m_feeds) {
        feed.queue.pushNote({false, lParam, {}});
    }
    return wakeLink();
}

bool StudioFeeds::postData(std::uint32_t kind, const QByteArray& bytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [handle, feed] : m_feeds) {
        feed.queue.pushNote({true, kind, bytes});
    }
    return wakeLink();
}

bool StudioFeeds::postPcm(const QByteArray& bytes, std::int64_t durationUs,
                          std::vector<std::uint32_t>* started) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Once closing, PCM is neither queued nor wakes the link, in line with the PCM that close
    // cleared.
    if (m_closing) {
        return false;
    }
    for (auto& [handle, feed] : m_feeds) {
        // A shallow copy: the bytes are shared (QByteArray counts its
        // references atomically), and the UI thread's next block detaches
        // from them before writing, so neither thread writes shared bytes.
        if (feed.queue.pushPcm({true, kPcmDataKind, bytes}, durationUs) && started != nullptr) {
            started->push_back(handle);
        }
    }
    return wakeLink();
}

bool StudioFeeds::takeCommands(std::vector<std::uint32_t>& out, std::size_t max) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_commands.empty() && out.size() < max) {
        out.push_back(m_commands.front());
        m_commands.pop_front();
    }
    // Stays true while commands remain, so pushCommand posts no second pass beside the one the
    // caller reposts.
    m_uiWakePending = !m_commands.empty();
    return m_uiWakePending;
}

bool StudioFeeds::close() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
    for (auto& [handle, feed] : m_feeds) {
        feed.queue.clearPcm();
    }
    return wakeLink();
}

bool StudioFeeds::idle() const {
    for (const auto& [handle, feed] : m_feeds) {
        if (feed.onWire || !feed.queue.empty()) {
            return false;
        }
    }
    return true;
}

bool StudioFeeds::waitIdle(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_until(lock, deadline, [this] { return idle(); });
}

StudioSnapshot StudioFeeds::snapshot() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

bool StudioFeeds::closing() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_closing;
}

bool StudioFeeds::pushCommand(std::uint32_t lParam) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A full queue drops and counts the command; a pass is already pending for the queued ones, so
    // returning false posts none.
    if (m_commands.size() >= kMaxCommands) {
        ++m_droppedCommands;
        return false;
    }
    m_commands.push_back(lParam);
    const bool post = !m_uiWakePending;
    m_uiWakePending = true;
    return post;
}

void StudioFeeds::count(std::uint32_t handle) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // try_emplace keeps the existing feed and its queue when a handle is counted twice.
    Feed& feed = m_feeds.try_emplace(handle, m_pcmCapacityUs).first->second;
    // Under the lock that postNote takes: either the NoteSilence broadcast
    // came before and the silence is set here, or it comes after and finds
    // this feed.
    if (m_snapshot.silence && !m_closing) {
        feed.queue.pushNoteOnce({false, Command(kNoteSilence, 0), {}});
    }
}

std::int64_t StudioFeeds::leave(std::uint32_t handle) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_feeds.find(handle);
    if (it == m_feeds.end()) {
        return 0;
    }
    const std::int64_t dropped = it->second.queue.endEpisode();
    m_feeds.erase(it);
    // Removing a feed may leave all the others idle, so a waitIdle under way is woken to check
    // again.
    m_idle.notify_all();
    return dropped;
}

bool StudioFeeds::helloDuringSilence(std::uint32_t handle) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_feeds.find(handle);
    if (it == m_feeds.end() || !m_snapshot.silence || m_closing) {
        return false;
    }
    it->second.queue.pushNoteOnce({false, Command(kNoteSilence, 0), {}});
    return true;
}

bool StudioFeeds::next(std::uint32_t handle, OutPacket& packet, std::int64_t* caughtUp) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_feeds.find(handle);
    if (it == m_feeds.end() || !it->second.queue.pop(packet, caughtUp)) {
        return false;
    }
    // Marks the packet as in flight, so idle() stays false until done() even if the queue is now
    // empty.
    it->second.onWire = true;
    return true;
}

void StudioFeeds::done(std::uint32_t handle) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto it = m_feeds.find(handle); it != m_feeds.end()) {
        it->second.onWire = false;
    }
    // waitIdle only runs after close (the destructor's order), so the notify is skipped outside
    // shutdown.
    if (m_closing) {
        m_idle.notify_all();
    }
}

std::vector<std::uint32_t> StudioFeeds::takeLinkWake() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is cleared under the same lock before the handles are copied, so any post after
    // this call posts a fresh wake-up instead of being missed.
    m_linkWakePending = false;
    std::vector<std::uint32_t> handles;
    handles.reserve(m_feeds.size());
    for (const auto& [handle, feed] : m_feeds) {
        handles.push_back(handle);
    }
    return handles;
}

std::int64_t StudioFeeds::droppedCommands() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedCommands;
}

}  // namespace qvm
