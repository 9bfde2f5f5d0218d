#pragma once

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "studio/PeerQueue.h"

namespace qvm {

// What the link answers at once, without the UI thread: published by the UI
// thread every tick.
struct StudioSnapshot {
    bool interactive = false;  // SourceMode bit 2: the link hears anything at all
    std::int32_t pid = 0;      // the Identify reply
    bool silence = false;      // the channel on air failed and none took over
};

// The hand-over between the UI thread and the studio link's thread: one queue
// of outgoing packets per counted studio program, the snapshot the link
// answers from, and the commands the programs gave, waiting for the UI
// thread.
//
// One mutex guards all of it, and every section under it is a handful of
// queue pushes and pops, a map look-up or a copy of the snapshot: never a
// socket, an allocation-heavy loop or a wait (waitIdle aside, which only
// shutdown uses). So the UI thread may take it on every tick and for every
// PCM block without ever waiting on a studio program or on the link's I/O.
// The lock also orders everything: a packet pushed before the link takes
// the lock is seen by it, and the wake-up flags below need no atomics.
//
// Who calls what:
//  - UI thread: publish, postNote, postData, postPcm, takeCommands, close,
//    waitIdle.
//  - Link thread: snapshot, pushCommand, count, leave, helloDuringSilence,
//    next, done, takeLinkWake.
class StudioFeeds {
  public:
    using Clock = std::chrono::steady_clock;

    // About a second of audio per studio program: enough to ride out a
    // program's hiccup, short enough that one that fell behind hears the
    // air again soon.
    static constexpr std::int64_t kPcmCapacityUs = 1'000'000;
    // Commands waiting for the UI thread; a program that sends more between
    // two passes of the UI thread's event loop floods, and its excess is
    // answered 0 and dropped.
    static constexpr std::size_t kMaxCommands = 256;

    explicit StudioFeeds(std::int64_t pcmCapacityUs = kPcmCapacityUs)
        : m_pcmCapacityUs(pcmCapacityUs) {}

    // --- UI thread ---

    void publish(const StudioSnapshot& snapshot);
    // A command to every counted program. NoteSilence and NoteOnline also set
    // the silence the link tells newcomers of, under the same lock as the
    // pushes: a program counted in between hears of the silence either way,
    // never twice and never not at all.
    // Each post returns true when the link thread must be woken (no wake-up
    // is pending yet): the caller posts one.
    bool postNote(std::uint32_t lParam);
    bool postData(std::uint32_t kind, const QByteArray& bytes);
    // `started` gets the programs whose dropping began with this block.
    bool postPcm(const QByteArray& bytes, std::int64_t durationUs,
                 std::vector<std::uint32_t>* started);
    // Up to `max` commands (lParam, in arrival order); true when more wait, and
    // the caller then posts itself another pass (the wake-up stays pending).
    bool takeCommands(std::vector<std::uint32_t>& out, std::size_t max);
    // Shutdown: queued PCM goes, every command is answered 0 from now on;
    // what else is queued (the Goodbye) is still sent.
    bool close();
    // Waits until every queue is empty and nothing is on the wire, or
    // `deadline`; true when idle.
    bool waitIdle(Clock::time_point deadline);

    // --- link thread ---

    StudioSnapshot snapshot() const;
    bool closing() const;
    // A command for the UI thread; true when the UI thread must be woken.
    bool pushCommand(std::uint32_t lParam);
    // The program `handle` is counted: from now on it is fed. During silence
    // a NoteSilence (lo 0) is the first thing it gets.
    void count(std::uint32_t handle);
    // The program left or is gone: the blocks dropped in its episode, or 0.
    std::int64_t leave(std::uint32_t handle);
    // A counted program said Hello again: during silence it is told again.
    // False when nothing was queued.
    bool helloDuringSilence(std::uint32_t handle);
    // The next packet for `handle`, taken as being on the wire until done();
    // false when nothing waits. `caughtUp` as PeerQueue::pop.
    bool next(std::uint32_t handle, OutPacket& packet, std::int64_t* caughtUp);
    void done(std::uint32_t handle);
    // The handles fed now, and the wake-up posted by the UI thread taken: a
    // post after this call posts a new one.
    std::vector<std::uint32_t> takeLinkWake();

    // For tests and the shutdown log.
    std::int64_t droppedCommands() const;

  private:
    struct Feed {
        explicit Feed(std::int64_t capacityUs) : queue(capacityUs) {}
        PeerQueue queue;
        bool onWire = false;
    };
    bool wakeLink();  // under the lock
    bool idle() const;

    const std::int64_t m_pcmCapacityUs;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;  // notified by done() while closing
    std::map<std::uint32_t, Feed> m_feeds;
    StudioSnapshot m_snapshot;
    bool m_closing = false;
    bool m_linkWakePending = false;  // a wake-up of the link thread is posted
    std::deque<std::uint32_t> m_commands;
    bool m_uiWakePending = false;  // a pass of the UI thread over the commands is posted
    std::int64_t m_droppedCommands = 0;
};

}  // namespace qvm
