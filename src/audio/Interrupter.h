#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace qvm::audio {

// Where no stream may lead: the player's own remote control. A stream
// server's redirect or playlist entry aimed there would make the player send
// itself commands.
struct OwnEndpoint {
    std::uint16_t port = 0;  // 0: none
    std::string address;     // the address it listens on; empty: every interface
};

// The deadlines and stop flags that FFmpeg's blocking calls poll through
// AVIOInterruptCB. FFmpeg calls check() from whichever thread runs the
// blocking call: the connect thread while opening, the reader afterwards.
// The abort flag belongs to the caller of the open and is dropped (set to
// null) before the open returns.
//
// Two deadlines: the step deadline, restarted for each step of an open or a
// read (a connection, a read that brought data), so that the time-out bounds
// each answer rather than a whole chain of redirects and playlists; and an
// optional cap on the whole open. Besides, while the flood guard is on, a
// peer that makes FFmpeg read without pause (an endless HTTP header sent as
// fast as the socket takes) is cut off after about a megabyte, and one whose
// header costs the thread more than a tenth of a second of CPU (FFmpeg
// gathers ICY header lines in a way that grows with their square) as well.
//
// What the server or the input refused on the way (a certificate, an
// address, a playlist without end) is recorded with refuse(): from then on
// every poll interrupts, so that FFmpeg gives up at once instead of trying
// the next segment or address, and the open or the stream ends with that
// reason.
class Interrupter {
  public:
    enum class Reason {
        None,
        Deadline,
        Abort,
        Flood,         // an answer header without end
        OwnAddress,    // led to the player's own remote control
        LocalInput,    // a local file or another protocol than the network's
        PlaylistSize,  // a playlist beyond its bounds
        Certificate,   // an https server's certificate is not trusted
    };

    // Restarts the step deadline `fromNow` ahead.
    void arm(std::chrono::milliseconds fromNow);
    // The length of a step; armStep() restarts the deadline with it.
    void setStepTimeout(std::chrono::milliseconds step) { m_stepMs.store(step.count()); }
    void armStep() { arm(std::chrono::milliseconds(m_stepMs.load())); }
    // A deadline for everything from now on; zero removes it.
    void setCap(std::chrono::milliseconds fromNow);
    // Only from the thread that runs the blocking calls it guards.
    void setFloodGuard(bool on);
    void setAbortFlag(const std::atomic<bool>* abort) { m_abort.store(abort); }
    void requestStop() { m_stop.store(true); }
    bool stopRequested() const { return m_stop.load(); }
    bool aborted() const;
    Reason reason() const { return static_cast<Reason>(m_reason.load()); }
    // Forgets a deadline or abort met; a refusal stays.
    void clearReason();

    // Records a refusal; the first one is kept. Any thread.
    void refuse(Reason why);
    Reason refusal() const { return static_cast<Reason>(m_refusal.load()); }

    // Set before the first connection; read by the lookups it guards.
    void setOwnEndpoint(OwnEndpoint endpoint) { m_own = std::move(endpoint); }
    const OwnEndpoint& ownEndpoint() const { return m_own; }

    static int check(void* self);

  private:
    bool flooded();

    std::atomic<std::int64_t> m_deadlineNs{0};  // steady clock; 0 = none
    std::atomic<std::int64_t> m_capNs{0};       // steady clock; 0 = none
    std::atomic<std::int64_t> m_stepMs{0};
    std::atomic<const std::atomic<bool>*> m_abort{nullptr};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reason{0};
    std::atomic<int> m_refusal{0};
    OwnEndpoint m_own;
    // Flood guard: touched only by the thread that runs the blocking call.
    bool m_floodGuard = false;
    std::int64_t m_lastCheckNs = 0;
    int m_rapidChecks = 0;
    std::int64_t m_guardCpuNs = 0;  // the thread's CPU time when the guard went on
};

}  // namespace qvm::audio
