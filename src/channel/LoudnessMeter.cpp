/*
 * Turns 16-bit frames into momentary, short-term, sliding integrated and true-peak figures. Add
 * splits the input at every 100 ms boundary. EndSubBlock reads libebur128's 100 ms window there
 * and rebuilds the figures from a ring of the last 30 sub-block energies. AddPeak keeps the
 * highest true peak over the last 6000 sub-blocks.
 */
#include "channel/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qvm {

// Destroys only the states that were created, so when only one init succeeds, dropping the
// constructor's local owner still frees it.
struct LoudnessMeter::Ebur128 {
    ebur128_state* state = nullptr;
    ebur128_state* peak = nullptr;
    ~Ebur128() {
        if (state != nullptr) {
            ebur128_destroy(&state);
        }
        if (peak != nullptr) {
            ebur128_destroy(&peak);
        }
    }
};

namespace {
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 384000;
constexpr std::uint32_t kMaxChans = 8;

double Floored(double value) {
    return std::max(value, kLoudnessFloor);
}
}  // namespace

LoudnessFigures NotMeasured() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan, nan};
}

LoudnessMeter::LoudnessMeter(std::uint32_t rate, std::uint32_t chans)
    : m_rate(rate), m_chans(chans) {
    if (rate < kMinRate || rate > kMaxRate || chans < 1 || chans > kMaxChans) {
        return;
    }
    auto ebur = std::make_unique<Ebur128>();
    ebur->state = ebur128_init(chans, rate, EBUR128_MODE_M);
    ebur->peak = ebur128_init(chans, rate, EBUR128_MODE_TRUE_PEAK);
    if (ebur->state == nullptr || ebur->peak == nullptr) {
        return;
    }
    // The states are kept only when both exist; otherwise Measures stays false and m_subFrames
    // stays 0. For example, 44100 Hz gives 4410 frames per 100 ms.
    m_ebur = std::move(ebur);
    // ebur128_loudness_window counts a window's frames as rate * ms / 1000.
    m_subFrames = static_cast<std::size_t>(rate) * 100 / 1000;
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Add(const std::int16_t* samples, std::size_t frames, bool truePeak) {
    // Besides skipping unmeasured formats, this guards the loop: with m_subFrames at 0, take would
    // be 0 and the loop would never end.
    if (m_ebur == nullptr) {
        return;
    }
    // Leaving air forgets the peaks. The ring need not be zeroed, because m_peakCount restarts at
    // 0 and every slot is written again before the ring counts as full.
    if (!truePeak && m_peakOn) {
        m_peakOn = false;
        m_peakCount = 0;
        m_peakNext = 0;
        m_peakMax = 0;
        m_blockPeak = 0;
        m_figures.truePeak = std::numeric_limits<double>::quiet_NaN();
    }
    // Fed up to each 100 ms boundary, so that each window read there covers
    // exactly one block.
    while (frames > 0) {
        // Example: with 4410 frames per 100 ms, 4000 already fed and 1000 arriving, 410 frames
        // close this sub-block and the other 590 start the next.
        const std::size_t take = std::min(frames, m_subFrames - m_fed);
        ebur128_add_frames_short(m_ebur->state, samples, take);
        if (truePeak) {
            ebur128_add_frames_short(m_ebur->peak, samples, take);
            for (std::uint32_t c = 0; c < m_chans; ++c) {
                double peak = 0;
                // This is the per-channel peak of the frames just added; the largest across
                // channels and calls stays in m_blockPeak until the sub-block ends.
                if (ebur128_prev_true_peak(m_ebur->peak, c, &peak) == EBUR128_SUCCESS) {
                    m_blockPeak = std::max(m_blockPeak, peak);
                }
            }
            m_peakOn = true;
        }
        samples += take * m_chans;
        frames -= take;
        m_fed += take;
        if (m_fed == m_subFrames) {
            m_fed = 0;
            EndSubBlock(truePeak);
        }
    }
}

void LoudnessMeter::EndSubBlock(bool truePeak) {
    double lufs = 0;
    // On failure nothing is recorded, but m_fed has already been reset, so this sub-block is
    // simply skipped.
    if (ebur128_loudness_window(m_ebur->state, 100, &lufs) != EBUR128_SUCCESS) {
        return;
    }
    // Silence reads -infinity LUFS and is stored as energy 0, so the means stay finite.
    m_sub[m_subNext] = std::isfinite(lufs) ? EnergyFromLufs(lufs) : 0.0;
    m_subNext = (m_subNext + 1) % kShortTermSubBlocks;
    m_subCount = std::min(m_subCount + 1, kShortTermSubBlocks);

    const auto meanOfLast = [this](std::size_t n) {
        double sum = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            sum += m_sub[(m_subNext + kShortTermSubBlocks - i) % kShortTermSubBlocks];
        }
        return sum / static_cast<double>(n);
    };
    if (m_subCount >= kMomentarySubBlocks) {
        const double block = meanOfLast(kMomentarySubBlocks);
        m_figures.momentary = Floored(LufsFromEnergy(block));
        m_window.Add(block);
        // The first gating block is integrated at once, so a figure appears after 400 ms rather
        // than after a further second.
        if (++m_sinceIntegrated >= kIntegrateEvery || m_window.Count() == 1) {
            m_sinceIntegrated = 0;
            const double integrated = m_window.Integrated();
            // Measured, but nothing above the absolute gate: silence.
            m_figures.integrated = std::isnan(integrated) ? kLoudnessFloor : Floored(integrated);
        }
    }
    if (m_subCount >= kShortTermSubBlocks) {
        m_figures.shortTerm = Floored(LufsFromEnergy(meanOfLast(kShortTermSubBlocks)));
    }
    if (truePeak) {
        AddPeak(m_blockPeak);
        m_blockPeak = 0;
        // Example: a peak of 0.5 gives about -6.0 dBTP; with no peak yet the result is -infinity,
        // which is floored to -70.
        m_figures.truePeak = Floored(m_peakMax > 0 ? 20.0 * std::log10(m_peakMax)
                                                   : -std::numeric_limits<double>::infinity());
    }
}

void LoudnessMeter::AddPeak(double linear) {
    const float peak = static_cast<float>(linear);
    const bool full = m_peakCount == m_peaks.size();
    const float dropped = full ? m_peaks[m_peakNext] : 0.0F;
    m_peaks[m_peakNext] = peak;
    m_peakNext = (m_peakNext + 1) % m_peaks.size();
    m_peakCount = std::min(m_peakCount + 1, m_peaks.size());
    // A new peak that is equal or higher simply becomes the maximum. A rescan is needed only when
    // a full ring drops the value that was the maximum.
    if (peak >= m_peakMax) {
        m_peakMax = peak;
    } else if (full && dropped >= m_peakMax) {
        // The highest peak aged out: rare, so a full look is cheap enough.
        m_peakMax = *std::max_element(m_peaks.begin(), m_peaks.end());
    }
}

}  // namespace qvm
