/*
 * Keeps the player's health figures and decides on each check what is news. TickBegins and
 * TickTook track the longest gap between main-loop ticks and the longest tick; Check copies the
 * engine's counters, flags a change in device loss, totals late periods per one-minute window and
 * schedules heap trims. A zero deadline means nothing is under way yet, so the first Check only
 * opens the windows.
 */
#include "core/HealthWatch.h"

#include <algorithm>

namespace qvm {

namespace {
constexpr std::int64_t kCheckMs = 100;
constexpr std::int64_t kLateWindowMs = 60000;
constexpr std::int64_t kTrimMs = std::int64_t{10} * 60 * 1000;
constexpr int kTrimsPerReport = 6;  // hourly
}  // namespace

void HealthWatch::TickBegins(std::int64_t begin) {
    // A zero last tick means no tick yet, so the first tick measures no gap.
    if (m_lastMainTick != 0) {
        m_health.longestTickGapMs = std::max(m_health.longestTickGapMs, begin - m_lastMainTick);
    }
    m_lastMainTick = begin;
}

void HealthWatch::TickTook(std::int64_t ms) {
    m_health.longestTickMs = std::max(m_health.longestTickMs, ms);
}

void HealthWatch::ResetResponsiveness() {
    m_health.longestTickGapMs = 0;
    m_health.longestTickMs = 0;
}

HealthWatch::News HealthWatch::Check(std::int64_t now, const audio::EngineStats& stats) {
    News news;
    m_nextCheck = now + kCheckMs;
    m_health.stalls = stats.stalls;
    m_health.latePeriods = stats.latePeriods;
    m_health.deviceLosses = stats.deviceLosses;
    m_health.rejoins = stats.rejoins;
    if (stats.deviceLost != m_health.deviceLost) {
        m_health.deviceLost = stats.deviceLost;
        news.deviceChanged = true;
    }
    // The first check only opens the window, at the count then; late periods before it are never
    // reported.
    if (m_lateWindowEnd == 0) {
        m_lateWindowEnd = now + kLateWindowMs;
        m_lateAtWindowStart = stats.latePeriods;
    } else if (now >= m_lateWindowEnd) {
        // Only a rise is news: 12 at the window's start and 15 at its end gives 3.
        if (stats.latePeriods > m_lateAtWindowStart) {
            news.latePeriods = stats.latePeriods - m_lateAtWindowStart;
        }
        m_lateWindowEnd = now + kLateWindowMs;
        m_lateAtWindowStart = stats.latePeriods;
    }
    if (m_nextHeapTrim == 0) {
        m_nextHeapTrim = now + kTrimMs;
    } else if (now >= m_nextHeapTrim) {
        m_nextHeapTrim = now + kTrimMs;
        news.trimHeap = true;
        // Every sixth trim reports, so with ten-minute trims the figures come hourly: the sixth
        // trim gives 6 % 6 == 0.
        news.reportHeap = ++m_heapTrims % kTrimsPerReport == 0;
    }
    return news;
}

}  // namespace qvm
