// The meter's pace on the caller's clock: which levels are drawn when.
#include "ui/MeterPace.h"

#include <gtest/gtest.h>

namespace qvm {
namespace {

using namespace std::chrono_literals;

void ExpectDrawn(MeterPace& pace, std::chrono::nanoseconds now, double left, double right) {
    const auto levels = pace.take(now);
    ASSERT_TRUE(levels.has_value()) << now.count();
    EXPECT_DOUBLE_EQ(levels->left, left) << now.count();
    EXPECT_DOUBLE_EQ(levels->right, right) << now.count();
}

TEST(MeterPace, OnePicturePerFrameWithThePeakOfTheFrame) {
    MeterPace pace;
    EXPECT_FALSE(pace.take(1000ms).has_value());
    pace.setLevels(-30, -30);
    EXPECT_EQ(pace.untilFrame(1000ms), 0ms);  // the first at once
    ExpectDrawn(pace, 1000ms, -30, -30);
    pace.setLevels(-6, -20);
    pace.setLevels(-40, -12);
    EXPECT_EQ(pace.untilFrame(1010ms), 30ms);
    EXPECT_EQ(pace.untilFrame(1039ms + 999us), 1ms);
    EXPECT_EQ(pace.untilFrame(1040ms), 0ms);
    ExpectDrawn(pace, 1040ms, -6, -12);
    EXPECT_FALSE(pace.take(1041ms).has_value());
    // A frame later the next levels are drawn as they come.
    pace.setLevels(-50, -50);
    EXPECT_EQ(pace.untilFrame(1100ms), 0ms);
    ExpectDrawn(pace, 1100ms, -50, -50);
}

TEST(MeterPace, UnseenOnlyTheLatestLevelsWait) {
    MeterPace pace;
    pace.setLevels(-30, -30);
    ExpectDrawn(pace, 0ms, -30, -30);
    pace.setPresenting(false);
    pace.setLevels(-1, -2);
    pace.setLevels(-50, -45);
    EXPECT_TRUE(pace.waiting());
    pace.setPresenting(true);
    ExpectDrawn(pace, 5s, -50, -45);
}

}  // namespace
}  // namespace qvm
