#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace qvm::audio {

// The clock that says when a volume ramp must end: the same for whoever asks
// for a ramp and for the mixer that runs it.
using RampClock = std::chrono::steady_clock;

// A volume ramp asked for by another thread (the UI thread's faders): where
// the gain must go and the moment it must be there. The mixer runs the ramp
// itself, sample by sample, so that a late or stalled asker never changes it.
//
// The hand-over is one 64-bit word, so it is lock-free and never torn: the
// target's float bits above (the sign bit, never needed by a gain, marks a
// post "at once"), the end below as a 32-bit count of milliseconds of
// RampClock. The count wraps every 49.7 days; the mixer compares it by signed
// distance and takes no ramp as longer than a day (a fade never is), so only
// a post left untaken for weeks could be misread, and then as a ramp to the
// right target.
//  - Any thread may post; the newest post wins. Nothing else is published
//    with it, so relaxed order is enough on both sides.
//  - The mixer takes it once per mix call and starts a ramp when the word
//    differs from the one it took last. Posting the same ramp twice is the
//    same ramp.
class GainMailbox {
  public:
    explicit GainMailbox(float gain = 1.0f) { postNow(gain); }

    void post(float target, RampClock::time_point end) {
        m_word.store(Pack(target, end), std::memory_order_relaxed);
    }
    // A jump, which the mixer smooths over the shortest ramp it makes.
    void postNow(float target) {
        m_word.store(Pack(target, RampClock::time_point{}) | kAtOnce, std::memory_order_relaxed);
    }

    std::uint64_t load() const { return m_word.load(std::memory_order_relaxed); }
    // Takes over `other`'s newest post as it stands: a mixer that moves from
    // one mailbox to the other sees the same ramp and carries on with it.
    void copyFrom(const GainMailbox& other) {
        m_word.store(other.load(), std::memory_order_relaxed);
    }

    static std::uint64_t Pack(float target, RampClock::time_point end) {
        return std::uint64_t{std::bit_cast<std::uint32_t>(target) & 0x7FFFFFFFu} << 32 | Ticks(end);
    }
    static float Target(std::uint64_t word) {
        return std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32) & 0x7FFFFFFFu);
    }
    // Seconds from `now` to the word's end, at most a day; 0 for a post at
    // once or an end that has passed.
    static double SecondsLeft(std::uint64_t word, RampClock::time_point now) {
        if ((word & kAtOnce) != 0) {
            return 0;
        }
        const auto left = static_cast<std::int32_t>(static_cast<std::uint32_t>(word) - Ticks(now));
        return left <= 0 ? 0.0 : left > kDayMs ? kDayMs * 1e-3 : left * 1e-3;
    }
    static std::uint32_t Ticks(RampClock::time_point t) {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    }

  private:
    static constexpr std::uint64_t kAtOnce = std::uint64_t{1} << 63;
    static constexpr std::int32_t kDayMs = 86400 * 1000;
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    std::atomic<std::uint64_t> m_word;
};

// A linear ramp of gain over a count of frames, as the mixer runs it. The gain
// of frame k (counted from 1) of a ramp of N frames from `from` to `to` is
// from + (to − from) · k / N, computed afresh for each frame, so a ramp
// carried across any number of mix calls and periods ends exactly on its
// target without drift. Mixer thread only.
class GainRamp {
  public:
    explicit GainRamp(float gain = 0.0f) : m_from(gain), m_to(gain) {}

    // From the gain applied now to `to` over `frames` (at least 1).
    void start(float to, std::uint32_t frames) {
        m_from = gainAt(0);
        m_to = to;
        m_total = frames < 1 ? 1 : frames;
        m_done = 0;
    }
    // Takes a new post from the mailbox, if there is one: a ramp over the
    // frames left until its end, at least `minFrames` so that a jump is
    // smoothed instead of clicking.
    void take(const GainMailbox& mailbox, RampClock::time_point now, std::uint32_t rate,
              std::uint32_t minFrames) {
        const std::uint64_t word = mailbox.load();
        if (m_fresh && word == m_seen) {
            return;
        }
        m_fresh = true;
        m_seen = word;
        const double left = GainMailbox::SecondsLeft(word, now) * rate;
        start(GainMailbox::Target(word),
              left > minFrames ? static_cast<std::uint32_t>(std::lround(left)) : minFrames);
    }
    // Forgets the mailbox's last post, so that the next take() starts a ramp
    // whatever it holds (a slot just put into the mix).
    void rearm() { m_fresh = false; }

    // The gain at frame `k` of the frames still to come (0: the one applied last).
    float gainAt(std::uint32_t k) const {
        const std::uint64_t at = m_done + k;
        if (at >= m_total) {
            return m_to;
        }
        return static_cast<float>(m_from + (static_cast<double>(m_to) - m_from) *
                                               static_cast<double>(at) /
                                               static_cast<double>(m_total));
    }
    // The change of gain from one frame to the next while it ramps.
    float slope() const {
        if (m_total == 0) {
            return 0.0f;
        }
        return static_cast<float>((static_cast<double>(m_to) - m_from) /
                                  static_cast<double>(m_total));
    }
    // Frames still ramping (0: steady at the target).
    std::uint64_t framesLeft() const { return m_total - m_done; }
    bool steady() const { return m_done >= m_total; }
    float target() const { return m_to; }

    void advance(std::uint32_t frames) {
        m_done = m_done + frames >= m_total ? m_total : m_done + frames;
    }

  private:
    float m_from;
    float m_to;
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    std::uint64_t m_seen = 0;
    bool m_fresh = false;
};

}  // namespace qvm::audio
