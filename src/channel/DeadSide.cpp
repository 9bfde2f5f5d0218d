#include "channel/DeadSide.h"

#include <algorithm>
#include <cstddef>

#include "channel/Silence.h"

namespace qvm {

namespace {

// The score moves by the block's duration towards or away from its condition
// and never falls below 0, as TSilence's does.
void Score(double& accum, bool matches, double d) {
    accum = std::max(0.0, accum + (matches ? d : -d));
}

// A rounding error of a sum of many block durations must not cost a whole block.
bool Reached(double accum, double time) {
    return accum >= time - 1e-9;
}

}  // namespace

void TDeadSide::SetMode(bool on, double time, double restoreTime, double level) {
    m_on = on && time > 0;
    m_time = m_on ? time : 0;
    m_restoreTime = restoreTime > 0 ? restoreTime : 0;
    m_level = level;
    m_dead = None;
    m_leftAccum = 0;
    m_rightAccum = 0;
    m_backAccum = 0;
}

double TDeadSide::Accum() const {
    return m_dead == None ? std::max(m_leftAccum, m_rightAccum) : m_backAccum;
}

void TDeadSide::Process(const std::int16_t* samples, std::int32_t lengthBytes, std::uint32_t rate,
                        std::uint32_t channels) {
    if (!m_on || lengthBytes <= 0 || rate == 0 || channels == 0) {
        return;
    }
    const double d =
        static_cast<double>(lengthBytes) / (static_cast<double>(rate) * channels * 2.0);
    // Any other channel count than two has no sides to tell apart: every block
    // of it speaks against a dead side and for the return of one reported.
    bool leftQuiet = false;
    bool rightQuiet = false;
    bool leftLoud = true;
    bool rightLoud = true;
    if (channels == 2) {
        // Peaks as TSilence takes them (-32768 counts as 32767, -1 as 0), from
        // the largest and the smallest sample of each side: plain reductions
        // the compiler vectorises, for every block of every channel.
        const std::ptrdiff_t frames = lengthBytes / 4;
        std::int16_t leftHigh = 0;
        std::int16_t leftLow = 0;
        std::int16_t rightHigh = 0;
        std::int16_t rightLow = 0;
        for (std::ptrdiff_t i = 0; i < frames; ++i) {
            leftHigh = std::max(leftHigh, samples[2 * i]);
            leftLow = std::min(leftLow, samples[2 * i]);
            rightHigh = std::max(rightHigh, samples[2 * i + 1]);
            rightLow = std::min(rightLow, samples[2 * i + 1]);
        }
        const auto peak = [](std::int16_t high, std::int16_t low) {
            return std::max(static_cast<int>(high), -1 - static_cast<int>(low));
        };
        m_leftLevel = TSilence::PeakToDb(peak(leftHigh, leftLow));
        m_rightLevel = TSilence::PeakToDb(peak(rightHigh, rightLow));
        // A level exactly at the threshold counts against a change, as in TSilence.
        leftQuiet = m_leftLevel < m_level;
        rightQuiet = m_rightLevel < m_level;
        leftLoud = m_leftLevel > m_level;
        rightLoud = m_rightLevel > m_level;
    }

    if (m_dead == None) {
        Score(m_leftAccum, leftQuiet && rightLoud, d);
        Score(m_rightAccum, rightQuiet && leftLoud, d);
        // Of two sides that reach the time in one block, the one further
        // ahead is reported; they cannot both be, as each needs the other loud.
        if (Reached(m_leftAccum, m_time) || Reached(m_rightAccum, m_time)) {
            report(m_leftAccum >= m_rightAccum ? Left : Right);
        }
        return;
    }
    if (m_restoreTime <= 0) {
        return;  // kept until re-armed
    }
    Score(m_backAccum, m_dead == Left ? leftLoud : rightLoud, d);
    if (Reached(m_backAccum, m_restoreTime)) {
        report(None);
    }
}

void TDeadSide::report(Side side) {
    m_dead = side;
    m_leftAccum = 0;
    m_rightAccum = 0;
    m_backAccum = 0;
    if (auto callback = OnChange) {
        callback(*this, side);
    }
}

}  // namespace qvm
