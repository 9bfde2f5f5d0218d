/*
 * Drives a level meter from MeterPace using a monotonic clock and a single-shot timer. setLevels
 * records the levels, then either draws at once or arms the timer for the rest of the frame. When
 * the timer fires, or when the meter becomes visible again, flush hands the waiting levels to the
 * meter.
 */
#include "ui/MeterFeed.h"

#include "ui/LedMeter.h"

namespace qvm {

MeterFeed::MeterFeed(TLedMetter* meter) : m_meter(meter) {
    m_clock.start();
    m_due.setSingleShot(true);
    // The meter is the connection's context, so the timer stops calling flush once the meter is
    // destroyed.
    QObject::connect(&m_due, &QTimer::timeout, meter, [this] { flush(); });
}

void MeterFeed::setLevels(double leftDb, double rightDb) {
    m_pace.setLevels(leftDb, rightDb);
    // While hidden, or while a frame is already scheduled, the levels only wait in the pace.
    if (!m_pace.presenting() || m_due.isActive()) {
        return;
    }
    const std::chrono::milliseconds wait = m_pace.untilFrame(now());
    if (wait == std::chrono::milliseconds::zero()) {
        flush();
    } else {
        m_due.start(wait);
    }
}

void MeterFeed::setPresenting(bool presenting) {
    m_pace.setPresenting(presenting);
    if (!presenting) {
        m_due.stop();
    } else if (m_pace.waiting()) {
        flush();
    }
}

std::chrono::nanoseconds MeterFeed::now() const {
    return std::chrono::nanoseconds(m_clock.nsecsElapsed());
}

void MeterFeed::flush() {
    m_due.stop();
    if (const auto levels = m_pace.take(now())) {
        m_meter->SetLevels(levels->left, levels->right);
    }
}

}  // namespace qvm
