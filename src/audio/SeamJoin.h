#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/BurstWatch.h"
#include "audio/Splice.h"

namespace qvm::audio {

// Lines a new connection's audio up with the old audio it is to continue,
// and says where to join it on. Two kinds of seam:
//  - a rejoin: the stream's connection was lost while its ring played, and
//    the old audio is the newest the reader handed to the ring;
//  - a line-up: the stream continues another of the same sender (a planned
//    restart), and the old audio is the newest the other's reader has
//    committed to its ring.
// Meanwhile the new audio gathers here (the pending audio) and is searched
// for where it continues the old (SpliceFinder); the caller commits it from
// the frame the join names.
//
// Reader thread only; the time is passed in.
class SeamJoin {
  public:
    using Clock = std::chrono::steady_clock;
    // A rejoin's new audio is joined on at the latest when the ring is down
    // to kJoinBy, or once this much of it waits.
    static constexpr std::chrono::milliseconds kJoinBy{200};
    static constexpr double kMaxPendingSeconds = 30.0;
    // A stream continuing another gives up looking for the other's newest
    // audio once its own connection has reached the live edge and this long
    // has passed since it took that audio: the other read it at most its
    // pause between reads before, so by then it would have come.
    static constexpr std::chrono::milliseconds kLineUpPatience{1500};
    static constexpr std::chrono::milliseconds kRetakeTail{200};
    // A join without an overlap is bent from the old audio's last frame.
    static constexpr std::uint32_t kBendMs = 5;
    static constexpr std::uint32_t kMaxWarmUpMs = 100;

    // Where the pending audio joins on.
    struct Join {
        std::size_t from = 0;        // its first frame to keep
        std::size_t skipFrames = 0;  // frames still to come that the ring has already
        bool lined = false;          // it was found where it continues the old audio
    };

    SeamJoin(std::uint32_t rate, std::uint32_t chans);

    bool rejoining() const { return m_kind == Kind::Rejoin; }
    bool lining() const { return m_kind == Kind::LineUp; }
    bool active() const { return m_kind != Kind::None; }

    // The new connection's audio as it is decoded.
    void append(const std::int16_t* samples, std::size_t count);
    // Looks at the pending audio not yet looked at.
    void search();
    // After a join: the pending audio, for the caller to commit from
    // Join::from on; none is left here.
    std::vector<std::int16_t> takePending();

    // A new connection after a lost one; `old` the newest audio handed to
    // the ring (interleaved, oldest first).
    void beginRejoin(std::span<const std::int16_t> old);
    // After each search or read: whether to join now, with `ringLeft` of the
    // old audio still to play.
    bool rejoinDue(Clock::time_point now, std::chrono::milliseconds ringLeft);
    // The ring holds `heldFrames` and wants `nominalFrames`; `lastOld` is the
    // old audio's last frame, null when there is none. Bends the pending
    // audio where the two could not be lined up.
    Join joinRejoin(std::size_t heldFrames, std::size_t nominalFrames, const std::int16_t* lastOld);

    // Continuing another stream: `held` is this stream's audio so far, taken
    // back out of its ring; `old` the other's newest committed audio and
    // `oldFrames` its count of frames committed when that was taken. False
    // when none of `old` is loud enough to be found again: join at once.
    bool beginLineUp(std::vector<std::int16_t> held, std::span<const std::int16_t> old,
                     std::uint64_t oldFrames, Clock::time_point now);
    // Whether to take the other's newest audio again before the next search.
    bool wantsNewerTail(Clock::time_point now) const;
    void retakeTail(std::span<const std::int16_t> old, std::uint64_t oldFrames,
                    Clock::time_point now);
    // After each search: whether to join now.
    bool lineUpDue(Clock::time_point now);
    // The other's ring ends after `oldEnd` frames; `oldGoesOn` false when it
    // was freed meanwhile. Where the two could not be lined up, the newest
    // `keepFrames` of the pending audio are kept, for the other to fade into.
    Join joinLineUp(std::uint64_t oldEnd, bool oldGoesOn, std::size_t keepFrames);

  private:
    enum class Kind { None, Rejoin, LineUp };

    double pendingSeconds() const;

    const std::uint32_t m_rate;
    const std::uint32_t m_chans;
    Kind m_kind = Kind::None;
    SpliceFinder m_finder;
    BurstWatch m_watch;                   // the new connection's burst
    std::vector<std::int16_t> m_pending;  // the new connection's audio so far
    std::uint64_t m_oldFramesAtTail = 0;  // line-up: the other's count when its tail was taken
    Clock::time_point m_lineUpAt{};
    Clock::time_point m_tailTakenAt{};
};

}  // namespace qvm::audio
