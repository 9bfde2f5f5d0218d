/*
 * Reads a captured stepping tone back into steps and pitches. StepRuns turns 20 ms analysis
 * windows into runs of one step index, with silence as -1, and smooths away the short runs that a
 * step change leaves. StepPitches then measures each inner step's frequency with PeakNear and
 * reports it as a ratio to the step's nominal pitch.
 */
#include "support/ToneSteps.h"

#include <cmath>
#include <cstdio>

namespace qvm::test {

std::vector<StepRun> StepRuns(const WavData& wav, double fromSeconds, double toSeconds) {
    constexpr double kWindow = 0.02;
    std::vector<StepRun> runs;
    for (const auto& w : AnalyseWindows(wav, kWindow)) {
        if (w.start < fromSeconds || w.start + kWindow > toSeconds) {
            continue;
        }
        // Windows below -30 dB are silence. Otherwise the frequency is rounded to the nearest
        // step: 452 Hz gives (452-300)/50 = 3.04, so step 3.
        const int step =
            w.rmsDb < -30.0 ? -1 : static_cast<int>(std::lround((w.frequency - kBaseHz) / kStepHz));
        if (!runs.empty() && runs.back().step == step) {
            runs.back().to = w.start + kWindow;
        } else {
            runs.push_back({step, w.start, w.start + kWindow});
        }
    }
    std::vector<StepRun> kept;
    for (const StepRun& run : runs) {
        // Tone runs shorter than 50 ms, one or two windows, are dropped. Their neighbours then
        // merge, so step 2, a 20 ms step 3 and step 2 again become one step-2 run.
        if (run.to - run.from < 2.5 * kWindow && run.step != -1) {
            continue;
        }
        if (!kept.empty() && kept.back().step == run.step) {
            kept.back().to = run.to;
        } else {
            kept.push_back(run);
        }
    }
    return kept;
}

std::string Describe(const std::vector<StepRun>& runs) {
    std::string text;
    char line[80];
    for (const StepRun& run : runs) {
        std::snprintf(line, sizeof line, "step %d: %.3f-%.3f s (%.0f ms)\n", run.step, run.from,
                      run.to, (run.to - run.from) * 1000.0);
        text += line;
    }
    return text;
}

double PeakNear(const std::vector<float>& samples, int rate, double hz, double span) {
    const auto best = [&](double from, double to, double step) {
        double found = from;
        double foundDb = -1e9;
        // Strict > keeps the lowest frequency on ties.
        for (double f = from; f <= to; f += step) {
            const double db = ToneLevelDb(samples, rate, f);
            if (db > foundDb) {
                foundDb = db;
                found = f;
            }
        }
        return found;
    };
    // A 1 Hz scan across ±span, then a 0.05 Hz scan within ±1 Hz of its best.
    const double coarse = best(hz - span, hz + span, 1.0);
    return best(coarse - 1.0, coarse + 1.0, 0.05);
}

std::vector<StepPitch> StepPitches(const WavData& wav, const std::vector<StepRun>& runs) {
    // 20 ms windows see a change up to a window late at either end.
    constexpr double kEdge = 0.08;
    std::vector<StepPitch> pitches;
    // The first and last runs are skipped, since the capture range may cut them. Runs must last at
    // least 0.36 s, so 0.2 s remains after both edges are trimmed.
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
        const StepRun& run = runs[i];
        if (run.step < 0 || run.to - run.from < 2 * kEdge + 0.2) {
            continue;
        }
        // Step 4, for example, is 500 Hz and is searched within ±15 Hz; a peak at 505 Hz gives a
        // ratio of 1.01.
        const double hz = kBaseHz + kStepHz * run.step;
        const double heard = PeakNear(wav.channel(0, run.from + kEdge, run.to - kEdge),
                                      wav.sampleRate, hz, 0.03 * hz);
        pitches.push_back({(run.from + run.to) / 2, heard / hz});
    }
    return pitches;
}

}  // namespace qvm::test
