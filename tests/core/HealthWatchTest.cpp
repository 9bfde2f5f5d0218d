// The health figures' schedule on its own, with the time given: a trim of the
// heap is costly and its log line hourly, which an hour of the player's main
// loop in a test could not show cheaply.

#include "core/HealthWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvm {
namespace {

TEST(HealthWatch, HeapIsTrimmedEveryTenMinutesAndItsFiguresLoggedHourly) {
    constexpr std::int64_t kMinute = 60 * 1000;
    constexpr std::int64_t kStart = 5000;
    HealthWatch watch;
    std::vector<std::int64_t> trims, reports;
    int checks = 0;
    for (std::int64_t now = kStart; now < kStart + 125 * kMinute; now += 10) {
        if (!watch.Due(now)) {
            continue;
        }
        ++checks;
        const HealthWatch::News news = watch.Check(now, {});
        if (news.trimHeap) {
            trims.push_back((now - kStart) / kMinute);
        }
        if (news.reportHeap) {
            EXPECT_TRUE(news.trimHeap);
            reports.push_back((now - kStart) / kMinute);
        }
    }
    EXPECT_EQ(checks, 125 * 60 * 10) << "ten checks a second";
    EXPECT_EQ(trims,
              (std::vector<std::int64_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
    EXPECT_EQ(reports, (std::vector<std::int64_t>{60, 120}));
}

}  // namespace
}  // namespace qvm
