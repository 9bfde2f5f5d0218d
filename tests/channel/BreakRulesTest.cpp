// The break and reconnect rules on their own, with `now` given: moments that a
// channel on real time cannot reach cheaply (a tick count below BreakTime, a
// minute's window sliding, a break held by the studio's fader).

#include "channel/BreakRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "config/Settings.h"

namespace qvm {
namespace {

using Change = BreakRules::BreakChange;

// What happens to the channel at a moment of a scenario.
enum class Ev { Connect, Play, Fail, Reconnect, FaderDown };

struct Step {
    std::int64_t at;  // ms of the tick count
    Ev ev;
};

// Runs the channel's 10 ms ticks from 0 to `until`: the step's event first,
// then the break check and the retry timer, as TfrChannelForm::Tick does.
// Returns every break that began or ended, with its tick.
std::vector<std::pair<std::int64_t, Change>> RunTicks(BreakRules& rules,
                                                      const std::vector<Step>& steps,
                                                      std::int64_t until, double fader) {
    std::vector<std::pair<std::int64_t, Change>> changes;
    auto next = steps.begin();
    for (std::int64_t now = 0; now <= until; now += 10) {
        for (; next != steps.end() && next->at == now; ++next) {
            switch (next->ev) {
                case Ev::Connect:
                    rules.Connecting(now);
                    break;
                case Ev::Play:
                    rules.Playing(now);
                    break;
                case Ev::Fail:
                    rules.Failed(now);
                    break;
                case Ev::Reconnect:
                    rules.NoteReconnect(now);
                    break;
                case Ev::FaderDown:
                    fader = 0;
                    break;
            }
        }
        if (const Change c = rules.CheckBreak(now, fader); c != Change::None) {
            changes.emplace_back(now, c);
        }
        rules.CheckRestarter_rTick(now);
    }
    return changes;
}

TEST(BreakRules, BreakBeginsAndEndsByTheClock) {
    using E = Ev;
    struct Case {
        const char* name;
        bool restoreMode;
        double fader;
        std::vector<Step> steps;
        std::vector<std::pair<std::int64_t, Change>> changes;
    };
    // BreakTime 10 s, ConnectTime 30 s.
    const Case cases[] = {
        {"connecting for BreakTime", false, 0, {{1000, E::Connect}}, {{11000, Change::Begins}}},
        {"playing within BreakTime", false, 0, {{1000, E::Connect}, {10990, E::Play}}, {}},
        {"three reconnects within a minute, the tick count below BreakTime",
         false,
         0,
         {{100, E::Reconnect}, {200, E::Reconnect}, {300, E::Reconnect}},
         {{300, Change::Begins}}},
        {"the first of three reconnects more than a minute back",
         false,
         0,
         {{1000, E::Reconnect}, {31000, E::Reconnect}, {62000, E::Reconnect}},
         {}},
        {"ConnectTime of play ends it",
         false,
         0,
         {{1000, E::Connect}, {12000, E::Play}},
         {{11000, Change::Begins}, {42000, Change::Ends}}},
        {"a drop during the break times the play anew, not the break",
         false,
         0,
         {{1000, E::Connect}, {12000, E::Play}, {20000, E::Connect}, {25000, E::Play}},
         {{11000, Change::Begins}, {55000, Change::Ends}}},
        {"failing through the break keeps it until a play has lasted",
         false,
         0,
         {{1000, E::Connect}, {12000, E::Fail}, {14000, E::Connect}, {16000, E::Play}},
         {{11000, Change::Begins}, {46000, Change::Ends}}},
        {"reconnects within a break do not count towards the next",
         false,
         0,
         {{1000, E::Connect},
          {12000, E::Reconnect},
          {13000, E::Reconnect},
          {14000, E::Reconnect},
          {15000, E::Play}},
         {{11000, Change::Begins}, {45000, Change::Ends}}},
        {"RestoreMode holds it while the studio's fader is up",
         true,
         50,
         {{1000, E::Connect}, {12000, E::Play}, {60000, E::FaderDown}},
         {{11000, Change::Begins}, {60000, Change::Ends}}},
        {"without RestoreMode the fader holds nothing",
         false,
         50,
         {{1000, E::Connect}, {12000, E::Play}},
         {{11000, Change::Begins}, {42000, Change::Ends}}},
    };
    for (const Case& c : cases) {
        PlayerSettings s;
        s.BreakTime = 10;
        s.ConnectTime = 30;
        s.RestoreMode = c.restoreMode;
        BreakRules rules(s);
        EXPECT_EQ(RunTicks(rules, c.steps, 70000, c.fader), c.changes) << c.name;
    }
}

TEST(BreakRules, RetriesComeOneTwoUpToTwentySecondsAfterAFailure) {
    PlayerSettings s;
    BreakRules rules(s);
    std::int64_t now = 5000;
    for (int failures = 1; failures <= 22; ++failures) {
        rules.Failed(now);
        EXPECT_EQ(rules.ReconnectAt() - now, std::min(failures, 20) * 1000) << failures;
        EXPECT_FALSE(rules.CheckRestarter_rTick(rules.ReconnectAt() - 1));
        now = rules.ReconnectAt();
        EXPECT_TRUE(rules.CheckRestarter_rTick(now));
        rules.Connecting(now);
    }
    rules.Playing(now);
    rules.Failed(now);
    EXPECT_EQ(rules.ReconnectAt() - now, 1000) << "a play starts the count again";

    // Taking the air clears the faults: the pending retry is due at once.
    rules.ClearFaults(now + 10);
    EXPECT_EQ(rules.ReconnectAt(), now + 10);
    EXPECT_TRUE(rules.CheckRestarter_rTick(now + 10));
}

TEST(BreakRules, DryBufferWatchdogs) {
    struct Case {
        double before, percent;
        std::int64_t pending;  // the retry armed before, 0 for none
        std::int64_t expected;
    };
    const std::int64_t now = 20000;
    const Case cases[] = {
        {0, 0, 0, now + 100},        // empty: at once
        {3, 0.9, 0, now + 100},      // less than 1 % is empty
        {4, 3, 0, now + 1000},       // nearly empty: a second to fill up
        {9, 5.9, 0, now + 1000},     //
        {9, 6, 0, 0},                // enough
        {0, 0, now - 50, now - 50},  // armed already: kept, not pushed back
        {1, 2, now + 700, 0},        // rising: disarmed
        {50, 60, 0, 0},              //
    };
    for (const Case& c : cases) {
        PlayerSettings s;
        s.Buffer = 2.0;
        BreakRules rules(s);
        if (c.pending != 0) {
            rules.Buffering(c.pending - 2000);  // arms the watchdog Buffer seconds later
        }
        rules.WatchFill(now, c.before, c.percent);
        EXPECT_EQ(rules.ReconnectAt(), c.expected) << c.before << " -> " << c.percent;
    }
}

// A plan changed while the stream plays counts from when it began; one that
// waits for the studio waits while the main fader is up.
TEST(BreakRules, PlannedRestartCountsFromThePlayAndWaitsForTheStudio) {
    constexpr double kWall = 20000.5;
    constexpr double kHour = 1.0 / 24;
    struct Case {
        RestartPlan plan;
        std::int64_t playedMs;  // before the plan is set
        double next;            // from kWall
        double fader;
        bool dueAfter;  // just after `next`
    };
    const Case cases[] = {
        {{RestartPlan::kAfterHours, 2, 0}, 0, 2 * kHour, 80, true},
        {{RestartPlan::kAfterHours, 2, 0}, 30 * 60 * 1000, 1.5 * kHour, 80, true},
        {{RestartPlan::kAfterHours | RestartPlan::kOnlyWhenStudioPlays, 2, 0},
         0,
         2 * kHour,
         80,
         false},
        {{RestartPlan::kAfterHours | RestartPlan::kOnlyWhenStudioPlays, 2, 0},
         0,
         2 * kHour,
         0,
         true},
        {{0, 0, 0}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        PlayerSettings s;
        BreakRules rules(s);
        const std::int64_t began = 1000;
        const std::int64_t now = began + c.playedMs;
        rules.Playing(began);
        rules.SetPlan(c.plan);
        rules.ScheduleRestart(now, kWall);
        const double next = c.next > 0 ? kWall + c.next : 0;
        EXPECT_NEAR(rules.NextRestart(), next, 1e-9) << c.playedMs;
        EXPECT_FALSE(rules.RestartDue(next - 1e-6, c.fader));
        EXPECT_EQ(rules.RestartDue(next + 1e-6, c.fader), c.dueAfter) << c.fader;
    }
}

}  // namespace
}  // namespace qvm
