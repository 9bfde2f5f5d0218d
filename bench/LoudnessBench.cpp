// The loudness measurement's cost on the mixer thread: one 20 ms period of
// 16 channels (48 kHz stereo, noise-like programme), each block measured as
// the sample tap measures it, with the true peak (4x oversampling) for none,
// for the channel on air alone (as the player does), or for all 16.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "channel/LoudnessFeed.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChans = 2;
constexpr std::size_t kBlockFrames = kRate / 50;
constexpr int kChannels = 16;

void BM_LoudnessSixteenChannelsPerPeriod(benchmark::State& state) {
    const auto truePeaks = static_cast<int>(state.range(0));
    std::array<qvm::LoudnessFeed, kChannels> feeds;
    for (qvm::LoudnessFeed& feed : feeds) {
        feed.Restart(kRate, kChans);
    }
    // Ten seconds of programme per channel, so that the blocks differ.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 4000.0);
    std::vector<std::int16_t> programme(kRate * 10 * kChans);
    for (std::int16_t& s : programme) {
        s = static_cast<std::int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
    }
    std::size_t at = 0;
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c) {
            feeds[c].Process(programme.data() + at, kBlockFrames * kChans, kRate, kChans,
                             c < truePeaks);
        }
        at = (at + kBlockFrames * kChans) % programme.size();
        benchmark::DoNotOptimize(feeds[0].Latest());
    }
    // The period the work must fit in many times over: CPU time / 20,000 us
    // is the share of the mixer thread's period it takes.
    state.counters["period_us"] = 20000;
}
BENCHMARK(BM_LoudnessSixteenChannelsPerPeriod)
    ->ArgName("true_peaks")
    ->Arg(0)
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
