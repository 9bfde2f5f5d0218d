#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "base/TimeBase.h"

namespace qvm {

// Moves one value linearly to a target over a number of seconds, stepping on a
// 10 ms timer of the UI thread and reporting every step through callbacks. The
// ramp is timed by the wall clock, so late ticks never stretch it; a clock set
// back during a ramp is compensated. UI thread only.
//
// What is heard does not follow those steps: each ramp is handed once, as its
// target and the seconds until it must be reached, to OnRamp, whose owner
// has the mixer run it sample by sample. A late or stalled UI thread then
// changes only when the callbacks see the value, never the sound.
class TQVFader : public QObject {
    Q_OBJECT
  public:
    using Callback = std::function<void(TQVFader&, double)>;
    // The target, and the seconds from now in which it must be reached (0: at once).
    using RampCallback = std::function<void(double target, double seconds)>;

    explicit TQVFader(WallClock clock = &SystemWallClockDays, QObject* parent = nullptr);
    ~TQVFader() override;

    // Value without a ramp and without callbacks; a running ramp goes on from it.
    void SetValue(double v);
    // Starts a ramp from Value to `target` over `seconds` (0 or out of range:
    // at once). Reports OnStart and OnChange (and OnEnd when already there).
    void FadeTo(double target, double seconds);
    // One step with callbacks; also the timer's handler.
    void Tick();
    // Computes Value for the present time.
    void Step();

    bool Running() const { return m_running; }
    double Value() const { return m_value; }
    double Target() const { return m_target; }
    const QTimer& Timer() const { return m_timer; }

    // May be swapped at any time, also from inside a callback of this fader.
    Callback OnChange;
    Callback OnEnd;
    Callback OnStart;
    // Told first on every FadeTo, and again (at once) when the ramp ends, so
    // that a clock set forward past its end ends what is heard too.
    RampCallback OnRamp;

  private:
    void call(const Callback& callback);
    void ramp(double seconds);

    WallClock m_clock;
    bool m_running = false;
    QTimer m_timer;
    double m_value = 0;
    double m_target = 0;
    double m_startValue = 0;
    double m_lastTime = 0;
    double m_startTime = 0;
    double m_endTime = 0;
};

}  // namespace qvm
