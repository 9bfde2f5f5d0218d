/*
 * Decides when a level meter may be drawn and with which levels, using a clock that the caller
 * passes in.
 */
#include "ui/MeterPace.h"

#include <algorithm>

namespace qvm {

void MeterPace::setLevels(double leftDb, double rightDb) {
    // Unseen, only the latest levels count: a peak long past is no news.
    if (m_waiting && m_presenting) {
        // While visible and waiting, the peak is kept: -12, then -6, then -9 dB wait as -6.
        m_levels.left = std::max(m_levels.left, leftDb);
        m_levels.right = std::max(m_levels.right, rightDb);
    } else {
        m_levels = {leftDb, rightDb};
        m_waiting = true;
    }
}

std::chrono::milliseconds MeterPace::untilFrame(std::chrono::nanoseconds now) const {
    if (!m_lastFrame) {
        return std::chrono::milliseconds::zero();
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_lastFrame);
    // If the last frame was 25 ms ago, the wait is 15 ms; at 50 ms ago it is zero. The cast
    // truncates, so 25.9 ms counts as 25.
    return std::max(kFrame - since, std::chrono::milliseconds::zero());
}

std::optional<MeterPace::Levels> MeterPace::take(std::chrono::nanoseconds now) {
    if (!m_waiting) {
        return std::nullopt;
    }
    m_waiting = false;
    m_lastFrame = now;
    return m_levels;
}

}  // namespace qvm
