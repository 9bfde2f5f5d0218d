#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "channel/LoudnessWindow.h"

namespace qvm {

// The latest loudness of a channel. NaN: not measured (no stream yet, too
// little of it yet, or the true peak of a channel that is not on air).
// Measured figures are never below kLoudnessFloor: a figure at the floor
// means "that or quieter" (silence), never -infinity.
struct LoudnessFigures {
    double momentary;   // LUFS over the last 400 ms
    double shortTerm;   // LUFS over the last 3 s
    double integrated;  // LUFS, gated, over the last 10 minutes
    double truePeak;    // dBTP, the highest over the last 10 minutes on air
};
inline constexpr double kLoudnessFloor = -70.0;
LoudnessFigures NotMeasured();

// Loudness of one stream after EBU R128 / ITU-R BS.1770: momentary,
// short-term, a sliding integrated loudness and the true peak, from
// interleaved 16-bit frames at the stream's own rate and channel count.
//
// libebur128 filters (K-weighting) and oversamples (true peak). The figures
// are built here from the mean square of every 100 ms of filtered audio:
// momentary is the mean of the last 4, short-term of the last 30, and each
// momentary value is one gating block of the integrated window.
//
// Built on the UI thread (it allocates), then used by one thread only (the
// mixer thread's sample tap): Add neither allocates nor locks.
class LoudnessMeter {
  public:
    // A meter for the format; one that measures nothing when libebur128 does
    // not take it (rate outside 8 … 384 kHz, channels outside 1 … 8).
    LoudnessMeter(std::uint32_t rate, std::uint32_t chans);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    std::uint32_t Rate() const { return m_rate; }
    std::uint32_t Chans() const { return m_chans; }
    bool Measures() const { return m_ebur != nullptr; }

    // `frames` interleaved frames of the meter's format. With `truePeak`
    // they are oversampled for the true peak as well (about six times the
    // cost of the rest); without, the true peak measured so far is forgotten.
    void Add(const std::int16_t* samples, std::size_t frames, bool truePeak);
    const LoudnessFigures& Figures() const { return m_figures; }

  private:
    void EndSubBlock(bool truePeak);
    void AddPeak(double linear);

    static constexpr std::size_t kShortTermSubBlocks = 30;  // 3 s
    static constexpr std::size_t kMomentarySubBlocks = 4;   // 400 ms
    // The integrated loudness is worked out again every second.
    static constexpr int kIntegrateEvery = 10;

    std::uint32_t m_rate = 0;
    std::uint32_t m_chans = 0;
    // libebur128's states (K-weighting for 100 ms windows; the true peak,
    // fed only on air); null when the format is not measured.
    struct Ebur128;
    std::unique_ptr<Ebur128> m_ebur;
    std::size_t m_subFrames = 0;  // frames in 100 ms
    std::size_t m_fed = 0;        // frames fed since the last 100 ms ended

    std::array<double, kShortTermSubBlocks> m_sub{};  // mean squares of the last 100 ms blocks
    std::size_t m_subNext = 0;
    std::size_t m_subCount = 0;  // up to kShortTermSubBlocks
    LoudnessWindow m_window;
    int m_sinceIntegrated = 0;

    // True peaks (linear) of the 100 ms blocks of the window, while on air.
    std::array<float, LoudnessWindow::kBlocks> m_peaks{};
    std::size_t m_peakNext = 0;
    std::size_t m_peakCount = 0;
    float m_peakMax = 0;
    double m_blockPeak = 0;  // of the 100 ms block being fed
    bool m_peakOn = false;

    LoudnessFigures m_figures = NotMeasured();
};

}  // namespace qvm
