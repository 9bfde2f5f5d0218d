#include "channel/DeadSide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/Silence.h"

namespace qvm {
namespace {

// A stretch of blocks: every even sample holds `even`, every odd one `odd`.
// On two channels that is the left and the right side; on one channel it is a
// mono programme that a detector blind to the channel count would split.
struct Stretch {
    double seconds;
    std::int16_t even;
    std::int16_t odd;
    std::uint32_t channels = 2;
};

struct Event {
    double at;
    TDeadSide::Side side;
    bool operator==(const Event&) const = default;
};

std::string Describe(const std::vector<Event>& events) {
    std::string text;
    for (const Event& e : events) {
        text += std::to_string(e.at) + "s:" + std::to_string(static_cast<int>(e.side)) + " ";
    }
    return text.empty() ? "none" : text;
}

// Feeds 20 ms blocks at 44.1 kHz and notes every report with its time.
std::vector<Event> Feed(TDeadSide& detector, const std::vector<Stretch>& stretches) {
    std::vector<Event> events;
    double clock = 0;
    detector.OnChange = [&](TDeadSide&, TDeadSide::Side side) { events.push_back({clock, side}); };
    constexpr std::uint32_t kRate = 44100;
    constexpr int kFrames = kRate / 50;
    for (const Stretch& s : stretches) {
        std::vector<std::int16_t> block(static_cast<std::size_t>(kFrames) * s.channels);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = i % 2 == 0 ? s.even : s.odd;
        }
        for (double t = 0; t < s.seconds - 1e-9; t += 0.02) {
            clock += 0.02;
            detector.Process(block.data(), static_cast<std::int32_t>(block.size() * 2), kRate,
                             s.channels);
        }
    }
    return events;
}

constexpr std::int16_t kLoud = 10000;
// Peaks around the default -36 dB: 520 is -35.99 dB (sound), 519 is -36.01 dB.
constexpr std::int16_t kQuietButLive = 520;
constexpr std::int16_t kJustBelow = 519;

TEST(TDeadSide, ReportsOneSideQuietWhileTheOtherPlaysAndNothingElse) {
    // SilenceTime 2 s, RestoreTime 1 s, SilenceLevel -36 dB.
    const TDeadSide::Side L = TDeadSide::Left;
    const TDeadSide::Side R = TDeadSide::Right;
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        std::vector<Event> expected;
        TDeadSide::Side deadAtEnd;
    };
    const Case cases[] = {
        {"right dead", {{3, kLoud, 0}}, {{2.0, R}}, R},
        {"left dead", {{3, 0, kLoud}}, {{2.0, L}}, L},
        {"negative samples count by magnitude", {{3, -kLoud, -1}}, {{2.0, R}}, R},
        {"right just below the level", {{3, kLoud, kJustBelow}}, {{2.0, R}}, R},
        {"both sides silent is plain silence", {{5, 0, 0}}, {}, TDeadSide::None},
        {"mono on one channel", {{5, kLoud, 0, 1}}, {}, TDeadSide::None},
        {"the same samples on both sides", {{5, kLoud, kLoud}}, {}, TDeadSide::None},
        {"sides merely different", {{5, kLoud, 3000}}, {}, TDeadSide::None},
        {"one side quiet but live", {{5, kLoud, kQuietButLive}}, {}, TDeadSide::None},
        {"dead for less than the time", {{1.9, kLoud, 0}, {5, kLoud, kLoud}}, {}, TDeadSide::None},
        // The score is not reset by a short return: 1.5 - 0.5 + 1.0 = 2 s.
        {"a short return only lowers the score",
         {{1.5, kLoud, 0}, {0.5, kLoud, kLoud}, {1.0, kLoud, 0}},
         {{3.0, R}},
         R},
        {"the side comes back after the restore time",
         {{3, kLoud, 0}, {3, kLoud, kLoud}},
         {{2.0, R}, {4.0, TDeadSide::None}},
         TDeadSide::None},
        {"the side coming back too briefly stays reported",
         {{3, kLoud, 0}, {0.9, kLoud, kLoud}, {2, kLoud, 0}},
         {{2.0, R}},
         R},
        // Silence on both sides meanwhile neither ends the report nor starts
        // another; only the side's return does.
        {"silence meanwhile does not end it",
         {{3, kLoud, 0}, {3, 0, 0}, {0.9, 0, kLoud}, {1, kLoud, kLoud}},
         {{2.0, R}, {7.0, TDeadSide::None}},
         TDeadSide::None},
        {"the other side dying after a return",
         {{3, kLoud, 0}, {2, kLoud, kLoud}, {3, 0, kLoud}},
         {{2.0, R}, {4.0, TDeadSide::None}, {7.0, L}},
         L},
        // A mono stream after a stereo one (a new connection) is no dead side.
        {"a reported side ends when the stream turns mono",
         {{3, kLoud, 0}, {2, kLoud, 0, 1}},
         {{2.0, R}, {4.0, TDeadSide::None}},
         TDeadSide::None},
    };
    for (const Case& c : cases) {
        TDeadSide detector;
        detector.SetMode(true, 2.0, 1.0, -36);
        const std::vector<Event> events = Feed(detector, c.stretches);
        ASSERT_EQ(events.size(), c.expected.size()) << c.name << ": " << Describe(events);
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].side, c.expected[i].side) << c.name << ": " << Describe(events);
            EXPECT_NEAR(events[i].at, c.expected[i].at, 0.021)
                << c.name << ": " << Describe(events);
        }
        EXPECT_EQ(detector.Dead(), c.deadAtEnd) << c.name;
    }
}

TEST(TDeadSide, ThresholdCountsAgainstAChangeAsSilenceDoes) {
    // A side exactly at the level is neither quiet (no report) nor playing
    // again (the report stays).
    const double level = TSilence::PeakToDb(1000);
    TDeadSide detector;
    detector.SetMode(true, 2.0, 1.0, level);
    EXPECT_TRUE(Feed(detector, {{5, kLoud, 1000}}).empty());
    const auto events = Feed(detector, {{3, kLoud, 999}, {5, kLoud, 1000}});
    ASSERT_EQ(events.size(), 1u) << Describe(events);
    EXPECT_EQ(detector.Dead(), TDeadSide::Right);
}

TEST(TDeadSide, SettingsSwitchItOffOrKeepTheReport) {
    TDeadSide off;
    off.SetMode(false, 2.0, 1.0, -36);
    EXPECT_TRUE(Feed(off, {{5, kLoud, 0}}).empty()) << "off";
    TDeadSide noTime;
    noTime.SetMode(true, 0, 1.0, -36);
    EXPECT_FALSE(noTime.On());
    EXPECT_TRUE(Feed(noTime, {{5, kLoud, 0}}).empty()) << "SilenceTime 0";

    // RestoreTime 0: the report stays until the detector is armed again.
    TDeadSide kept;
    kept.SetMode(true, 2.0, 0, -36);
    EXPECT_EQ(Feed(kept, {{3, kLoud, 0}, {10, kLoud, kLoud}}).size(), 1u);
    EXPECT_EQ(kept.Dead(), TDeadSide::Right);
    kept.SetMode(true, 2.0, 0, -36);
    EXPECT_EQ(kept.Dead(), TDeadSide::None) << "armed again";
    EXPECT_EQ(kept.Accum(), 0);
}

// What the page's indicator shows: the score as it builds up towards the time,
// then towards the return.
TEST(TDeadSide, ScoreRisesTowardsTheReportAndThenTowardsTheReturn) {
    TDeadSide detector;
    detector.SetMode(true, 2.0, 1.0, -36);
    Feed(detector, {{1.0, kLoud, 0}});
    EXPECT_NEAR(detector.Accum(), 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(detector.Time(), 2.0);
    EXPECT_NEAR(detector.RightLevel(), -90.3, 1e-9);
    Feed(detector, {{1.0, kLoud, 0}, {0.5, kLoud, kLoud}});
    EXPECT_EQ(detector.Dead(), TDeadSide::Right);
    EXPECT_NEAR(detector.Accum(), 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(detector.Time(), 1.0);
}

}  // namespace
}  // namespace qvm
