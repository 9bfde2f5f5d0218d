#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "ui/MeterPace.h"

namespace qvm {

class TLedMetter;

// Feeds a level meter at the pace MeterPace decides: at most one picture per
// frame, with the frame's peak, nothing while the meter cannot be seen. The
// feed holds the clock and the timer that draws a frame's levels when the
// frame is due. UI thread only.
class MeterFeed {
  public:
    explicit MeterFeed(TLedMetter* meter);

    void setLevels(double leftDb, double rightDb);
    // Whether anyone can see the meter; once they can, the waiting levels are
    // drawn at once.
    void setPresenting(bool presenting);
    bool presenting() const { return m_pace.presenting(); }
    // Draws what is waiting now (for pictures of the window).
    void flush();

  private:
    std::chrono::nanoseconds now() const;

    TLedMetter* m_meter;
    MeterPace m_pace;
    QElapsedTimer m_clock;
    QTimer m_due;
};

}  // namespace qvm
