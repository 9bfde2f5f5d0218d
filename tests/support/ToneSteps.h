#pragma once

#include <string>
#include <vector>

#include "support/AudioAnalysis.h"

// Captures of a tone that steps up every half second, read back: which step
// plays when, and at what pitch.
namespace qvm::test {

// Step k is a sine of kBaseHz + k × kStepHz for kStepSeconds.
inline constexpr double kBaseHz = 300.0;
inline constexpr double kStepHz = 50.0;
inline constexpr double kStepSeconds = 0.5;

struct StepRun {
    int step = -1;  // -1: silence
    double from = 0.0;
    double to = 0.0;
};

// The capture as runs of tone steps, 20 ms windows from `fromSeconds` on.
// Windows across a step change may read as either step or between them: runs
// of one or two windows are dropped.
std::vector<StepRun> StepRuns(const WavData& wav, double fromSeconds, double toSeconds);

std::string Describe(const std::vector<StepRun>& runs);

// The frequency near `hz` (within `span`) with the most energy, to a
// twentieth of a hertz: a coarse scan, then a fine one around its best.
double PeakNear(const std::vector<float>& samples, int rate, double hz, double span);

// The pitch each whole step was heard at against the step's own frequency,
// measured over its middle, where no neighbour leaks in.
struct StepPitch {
    double at = 0.0;  // seconds: the middle of the step
    double ratio = 1.0;
};
std::vector<StepPitch> StepPitches(const WavData& wav, const std::vector<StepRun>& runs);

}  // namespace qvm::test
