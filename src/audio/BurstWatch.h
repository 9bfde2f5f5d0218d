#pragma once

#include <chrono>
#include <deque>
#include <utility>

namespace qvm::audio {

// Tells a live stream's connect burst from the live edge: whether, over the
// last window, the audio decoded has grown little more than the time passed.
//
// The reader has caught up with a live stream once, over the last kWindow,
// its lead over the wall clock (the audio decoded less the time since the
// first) has grown by less than a fifth of that: what comes now comes at the
// sender's pace, not as a burst. A single read that waits says little: a
// burst reaches us in flights of packets with waits between them.
//
// Reader thread only; the time is passed in.
class BurstWatch {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWindow{300};
    static constexpr double kGrowth = 0.2;  // of the window

    void reset();
    bool atLiveEdge(Clock::time_point now, double decodedSeconds);
    // How far ahead of the wall clock the audio came, as of the last call.
    double lead() const { return m_lead; }

  private:
    double m_lead = 0.0;
    Clock::time_point m_firstAt{};
    std::deque<std::pair<Clock::time_point, double>> m_leads;
};

}  // namespace qvm::audio
