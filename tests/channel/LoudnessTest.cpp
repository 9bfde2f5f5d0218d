// The loudness meter's parts on blocks and samples fed directly (no real time,
// but for one test of the hand-over between two threads):
// the sliding gated window, and the meter on generated tones, whose loudness
// follows from BS.1770's own calibration (a 997 Hz sine at full scale in one
// channel reads -3.01 LUFS).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "channel/LoudnessFeed.h"
#include "channel/LoudnessMeter.h"
#include "channel/LoudnessText.h"
#include "channel/LoudnessWindow.h"

namespace qvm {
namespace {

void Feed(LoudnessWindow& window, double lufs, std::size_t blocks) {
    for (std::size_t i = 0; i < blocks; ++i) {
        window.Add(std::isfinite(lufs) ? EnergyFromLufs(lufs) : 0.0);
    }
}

TEST(LoudnessWindow, GatesAsBs1770AndForgetsAfterTenMinutes) {
    constexpr double kSilence = -INFINITY;
    struct Step {
        double lufs;
        std::size_t blocks;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double expected;  // NaN: nothing passes the gates
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"steady", {{-23.0, 600}}, -23.0},
        {"silence is below the absolute gate", {{-23.0, 100}, {kSilence, 5000}}, -23.0},
        {"so is -75 LUFS", {{-23.0, 100}, {-75.0, 5000}}, -23.0},
        {"only silence", {{kSilence, 700}, {-71.0, 50}}, nan},
        // 15 LU below the rest: under the relative gate (mean -22.87, gate -32.87).
        {"relative gate drops the quiet half", {{-20.0, 1000}, {-35.0, 1000}}, -20.0},
        // 10 LU apart: both pass (gate -32.6), energies averaged.
        {"both halves pass", {{-20.0, 3000}, {-30.0, 3000}}, -20.0 + 10 * std::log10(0.55)},
        // The window holds 6000 blocks: the louder level has aged out exactly.
        {"a change ages out", {{-10.0, 3000}, {-30.0, 6000}}, -30.0},
        // One block at -10 left among 5999 at -40: all pass, energies averaged.
        {"one block before it has",
         {{-10.0, 3000}, {-40.0, 5999}},
         10 * std::log10((0.1 + 5999e-4) / 6000)},
        {"an hour later", {{-10.0, 36000}, {-26.0, 6000}}, -26.0},
    };
    for (const Case& c : cases) {
        LoudnessWindow window;
        for (const Step& s : c.steps) {
            Feed(window, s.lufs, s.blocks);
        }
        const double got = window.Integrated();
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
        } else {
            EXPECT_NEAR(got, c.expected, 0.01) << c.name;
        }
    }
}

TEST(LoudnessWindow, ClearForgetsEverything) {
    LoudnessWindow window;
    Feed(window, -20.0, 100);
    window.Clear();
    EXPECT_EQ(window.Count(), 0u);
    EXPECT_TRUE(std::isnan(window.Integrated()));
    Feed(window, -40.0, 10);
    EXPECT_NEAR(window.Integrated(), -40.0, 0.01);
}

// `seconds` of a 997 Hz sine at `dbfs` in every one of `chans` channels.
std::vector<std::int16_t> Sine(std::uint32_t rate, std::uint32_t chans, double dbfs,
                               double seconds) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
    std::vector<std::int16_t> out(frames * chans);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * 997.0 * i / rate);
        for (std::uint32_t c = 0; c < chans; ++c) {
            out[i * chans + c] = static_cast<std::int16_t>(std::lround(v));
        }
    }
    return out;
}

// Fed in the mixer's 20 ms blocks.
void Play(LoudnessMeter& meter, const std::vector<std::int16_t>& samples, bool onAir) {
    const std::size_t block = meter.Rate() / 50 * meter.Chans();
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const std::size_t n = std::min(block, samples.size() - at);
        meter.Add(samples.data() + at, n / meter.Chans(), onAir);
    }
}

TEST(LoudnessMeter, ReadsTonesAtTheirCalibratedLoudness) {
    struct Case {
        std::uint32_t rate, chans;
        double dbfs;
        double lufs;  // BS.1770: -3.01 LUFS per full-scale channel, channels summed
    };
    const Case cases[] = {
        {48000, 2, -20.0, -20.0}, {44100, 2, -10.0, -10.0}, {44100, 1, -20.0, -23.01},
        {22050, 1, -6.0, -9.01},  {32000, 2, -30.0, -30.0},
    };
    for (const Case& c : cases) {
        LoudnessMeter meter(c.rate, c.chans);
        ASSERT_TRUE(meter.Measures());
        Play(meter, Sine(c.rate, c.chans, c.dbfs, 4.0), true);
        const LoudnessFigures f = meter.Figures();
        const std::string name = std::to_string(c.rate) + "/" + std::to_string(c.chans);
        EXPECT_NEAR(f.momentary, c.lufs, 0.1) << name;
        EXPECT_NEAR(f.shortTerm, c.lufs, 0.1) << name;
        EXPECT_NEAR(f.integrated, c.lufs, 0.1) << name;
        EXPECT_NEAR(f.truePeak, c.dbfs, 0.2) << name;
    }
}

TEST(LoudnessMeter, FiguresAppearOnceMeasuredAndStayFinite) {
    LoudnessMeter meter(48000, 2);
    EXPECT_TRUE(std::isnan(meter.Figures().momentary));
    // 300 ms: not yet a momentary window.
    Play(meter, Sine(48000, 2, -20.0, 0.3), false);
    EXPECT_TRUE(std::isnan(meter.Figures().momentary));
    // 2 s: momentary and integrated, but not yet a short-term window; never a
    // true peak off air.
    Play(meter, Sine(48000, 2, -20.0, 1.7), false);
    EXPECT_NEAR(meter.Figures().momentary, -20.0, 0.1);
    EXPECT_NEAR(meter.Figures().integrated, -20.0, 0.1);
    EXPECT_TRUE(std::isnan(meter.Figures().shortTerm));
    EXPECT_TRUE(std::isnan(meter.Figures().truePeak));
    // Silence floors at -70, never -infinity; the integrated keeps the tone.
    Play(meter, std::vector<std::int16_t>(48000 * 2 * 4, 0), true);
    EXPECT_EQ(meter.Figures().momentary, kLoudnessFloor);
    EXPECT_EQ(meter.Figures().shortTerm, kLoudnessFloor);
    EXPECT_EQ(meter.Figures().truePeak, kLoudnessFloor);
    // The silent blocks are gated out; the three that still hold some of the
    // tone pass and pull it down a little (to -20.34).
    EXPECT_NEAR(meter.Figures().integrated, -20.3, 0.1);
    // Off air again: the true peak is forgotten.
    Play(meter, Sine(48000, 2, -20.0, 0.2), false);
    EXPECT_TRUE(std::isnan(meter.Figures().truePeak));
}

TEST(LoudnessMeter, RefusesFormatsOutOfBounds) {
    for (const auto& [rate, chans] :
         {std::pair<std::uint32_t, std::uint32_t>{0, 2}, {48000, 0}, {48000, 9}, {1000000, 2}}) {
        LoudnessMeter meter(rate, chans);
        EXPECT_FALSE(meter.Measures()) << rate << "/" << chans;
        const std::vector<std::int16_t> block(1920, 1000);
        meter.Add(block.data(), 960 / std::max<std::uint32_t>(chans, 1), true);
        EXPECT_TRUE(std::isnan(meter.Figures().momentary));
    }
}

// The hand-over as the channel drives it, on one thread: a restart takes
// effect at the tap's next block, blocks of another format are not measured,
// and the UI thread's collecting frees the old meter.
TEST(LoudnessFeed, RestartsAtTheNextBlockAndIgnoresOtherFormats) {
    LoudnessFeed feed;
    EXPECT_TRUE(std::isnan(feed.Latest().momentary));
    feed.Restart(48000, 2);
    const auto tone = Sine(48000, 2, -20.0, 1.0);
    for (std::size_t at = 0; at < tone.size(); at += 1920) {
        feed.Process(tone.data() + at, 1920, 48000, 2, false);
    }
    EXPECT_NEAR(feed.Latest().momentary, -20.0, 0.1);
    // Another format: the figures stay as they were.
    feed.Process(tone.data(), 1920, 44100, 2, false);
    EXPECT_NEAR(feed.Latest().momentary, -20.0, 0.1);
    feed.Restart(44100, 1);
    feed.Collect();
    feed.Process(tone.data(), 882, 44100, 1, false);
    EXPECT_TRUE(std::isnan(feed.Latest().momentary));
    feed.Collect();
    feed.Stop();
    EXPECT_TRUE(std::isnan(feed.Latest().integrated));
}

// The tap measures on its own thread while the UI thread starts the meter
// afresh, collects what the tap set aside and reads the figures, as a
// relay's reconnects do: nothing is lost, freed twice or read half written
// (ThreadSanitizer and AddressSanitizer watch this test).
TEST(LoudnessFeed, HandsOverAcrossThreads) {
    LoudnessFeed feed;
    feed.Restart(48000, 2);
    const auto tone = Sine(48000, 2, -20.0, 1.0);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread mixer([&] {
        std::size_t at = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            feed.Process(tone.data() + at, 1920, 48000, 2, true);
            at = (at + 1920) % (tone.size() - 1920);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int round = 0; round < 200; ++round) {
        feed.Restart(48000, 2);
        const int before = blocks.load(std::memory_order_relaxed);
        while (blocks.load(std::memory_order_relaxed) < before + 30) {
            std::this_thread::yield();
        }
        feed.Collect();
        const LoudnessFigures f = feed.Latest();
        EXPECT_TRUE(std::isnan(f.momentary) || std::abs(f.momentary + 20.0) < 0.5) << f.momentary;
    }
    // Once left alone, the meter measures the tone.
    const int settled = blocks.load(std::memory_order_relaxed) + 100;
    while (blocks.load(std::memory_order_relaxed) < settled) {
        std::this_thread::yield();
    }
    EXPECT_NEAR(feed.Latest().momentary, -20.0, 0.3);
    stop.store(true);
    mixer.join();
    feed.Collect();
    feed.Stop();
}

TEST(LoudnessText, OneDecimalWithATrueMinusAndADashWhileNotMeasured) {
    const std::pair<double, const char16_t*> cases[] = {
        {-16.24, u"\u221216.2 LUFS"}, {-16.25, u"\u221216.3 LUFS"}, {-70.0, u"\u221270.0 LUFS"},
        {-0.04, u"0.0 LUFS"},         {1.96, u"2.0 LUFS"},          {NAN, u"\u2014 LUFS"},
        {-INFINITY, u"\u2014 LUFS"},  {INFINITY, u"\u2014 LUFS"},
    };
    for (const auto& [lufs, text] : cases) {
        EXPECT_EQ(LoudnessText(lufs), QString::fromUtf16(text)) << lufs;
    }
}

}  // namespace
}  // namespace qvm
