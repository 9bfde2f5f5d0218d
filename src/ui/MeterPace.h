#pragma once

#include <chrono>
#include <optional>

namespace qvm {

// When a level meter is drawn and with which levels, at the pace the eye needs
// rather than the main loop's hundred ticks a second: at most one picture per
// frame, each showing the highest level since the last one, so no peak is
// lost. While the meter cannot be seen nothing is drawn and only the latest
// levels wait for it. `now` is the caller's steady clock, so the pace can be
// driven without one. UI thread only.
class MeterPace {
  public:
    static constexpr std::chrono::milliseconds kFrame{40};

    struct Levels {
        double left = 0;
        double right = 0;
    };

    void setLevels(double leftDb, double rightDb);
    void setPresenting(bool presenting) { m_presenting = presenting; }
    bool presenting() const { return m_presenting; }
    // Whether levels wait to be drawn.
    bool waiting() const { return m_waiting; }
    // How long from `now` until the next picture may be drawn; zero for now.
    std::chrono::milliseconds untilFrame(std::chrono::nanoseconds now) const;
    // The waiting levels, drawn at `now`, which starts the next frame;
    // nothing when none wait.
    std::optional<Levels> take(std::chrono::nanoseconds now);

  private:
    bool m_presenting = true;
    bool m_waiting = false;
    Levels m_levels;
    std::optional<std::chrono::nanoseconds> m_lastFrame;
};

}  // namespace qvm
