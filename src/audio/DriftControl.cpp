/*
 * Steers a stream's take rate from its ring fill. Each update folds the fill into one-second
 * peaks, takes their median and low-passes it. During the settle time it only fixes a setpoint;
 * afterwards a rate-limited PI loop runs around a setpoint that glides to the target. restart and
 * reanchor reset the watch but keep m_integral and m_correction.
 */
#include "audio/DriftControl.h"

#include <algorithm>

namespace qvm::audio {

// The ceiling is never below the target and the floor is half of it; a non-positive frame rate
// becomes 1.0, so the divisions in update stay finite.
DriftControl::DriftControl(double targetFrames, double ceilingFrames, double frameRate,
                           double updateSeconds)
    : m_target(targetFrames),
      m_ceiling(std::max(targetFrames, ceilingFrames)),
      m_floor(targetFrames / 2),
      m_frameRate(frameRate > 0 ? frameRate : 1.0),
      m_dt(updateSeconds) {}

// m_setpoint is left as it is, since the next watch recomputes it.
void DriftControl::restart() {
    m_filtered = -1.0;
    m_elapsed = 0.0;
    m_blocksFilled = 0;
    m_blockAt = 0;
    m_blockTop = 0.0;
    m_blockSeconds = 0.0;
    m_carried = 0.0;
    m_meanError = 0.0;
    m_glide = kGlidePerSecond;
}

void DriftControl::reanchor() {
    // A seam during the watch after another keeps the error of before both.
    const double carried = settling() ? m_carried : m_meanError;
    // restart clears m_carried and m_meanError, so the value is saved first and put back after.
    restart();
    m_carried = carried;
    m_meanError = carried;
    m_glide = kRefillPerSecond;
}

double DriftControl::top(double fillFrames) {
    m_blockTop = std::max(m_blockTop, fillFrames);
    m_blockSeconds += m_dt;
    // Blocks close by summed update time: with m_dt = 0.02 a block spans about 50 updates.
    if (m_blockSeconds >= 1.0) {
        m_blockTops[m_blockAt] = m_blockTop;
        m_blockAt = (m_blockAt + 1) % kTopBlocks;
        m_blocksFilled = std::min(m_blocksFilled + 1, kTopBlocks);
        m_blockTop = 0.0;
        m_blockSeconds = 0.0;
    }
    // Before the first block closes, the running highest of the block under way stands in.
    if (m_blocksFilled == 0) {
        return m_blockTop;
    }
    // A few numbers: a copy and a partial sort, no allocation.
    double tops[kTopBlocks];
    std::copy(m_blockTops, m_blockTops + m_blocksFilled, tops);
    // Index filled/2 is the median for an odd count and the upper middle one for an even count:
    // with 4 blocks, the third smallest.
    std::nth_element(tops, tops + m_blocksFilled / 2, tops + m_blocksFilled);
    return tops[m_blocksFilled / 2];
}

double DriftControl::update(double fillFrames) {
    const double highest = top(fillFrames);
    // The first update seeds the filter with the top instead of climbing from -1.
    if (m_filtered < 0) {
        m_filtered = highest;
    }
    m_filtered += (highest - m_filtered) * std::min(1.0, m_dt / kFilterSeconds);
    m_elapsed += m_dt;
    if (m_elapsed < kSettleSeconds) {
        // Watch only: the fill found is the one to hold (after a seam, at
        // the distance from it the loop had before).
        m_setpoint = std::clamp(m_filtered - m_carried, m_floor, m_ceiling);
        return ratio();
    }
    // Example: 0.0005 × 48000 frames/s × 0.02 s moves the setpoint 0.48 frames per update.
    const double glide = m_glide * m_frameRate * m_dt;
    m_setpoint = m_setpoint > m_target ? std::max(m_target, m_setpoint - glide)
                                       : std::min(m_target, m_setpoint + glide);

    // Critically damped: both poles at 1 / kLoopSeconds.
    constexpr double kOmega = 1.0 / kLoopSeconds;
    // With kLoopSeconds = 40: Kp = 0.05 and Ki = 0.000625.
    constexpr double kProportional = 2.0 * kOmega;
    constexpr double kIntegral = kOmega * kOmega;
    m_meanError += (m_filtered - m_setpoint - m_meanError) * std::min(1.0, m_dt / kCarrySeconds);
    const double error = (m_filtered - m_setpoint) / m_frameRate;  // seconds of audio
    const double integral =
        std::clamp(m_integral + kIntegral * error * m_dt, -kMaxDeviation, kMaxDeviation);
    const double wanted =
        std::clamp(kProportional * error + integral, -kMaxDeviation, kMaxDeviation);
    const double slew = kSlewPerSecond * m_dt;
    const double step = std::clamp(wanted - m_correction, -slew, slew);
    const bool held = step != wanted - m_correction;
    // While the slew limit holds the correction back, the integral only takes a step that shrinks
    // the gap between wanted and applied.
    if (!held || (wanted - m_correction) * (integral - m_integral) < 0) {
        m_integral = integral;
    }
    m_correction += step;
    return ratio();
}

}  // namespace qvm::audio
