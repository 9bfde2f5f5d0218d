#pragma once

#include <cstdint>

#include "audio/AudioEngine.h"

namespace qvm {

// What months of unattended running have brought, for the status page and
// the log. UI thread.
struct PlayerHealth {
    std::uint64_t stalls = 0;       // times a playing stream ran dry
    std::uint64_t rejoins = 0;      // lost connections restored before a ring ran dry
    std::uint64_t latePeriods = 0;  // periods the sound device played late
    bool deviceLost = false;        // the sound device is gone; waiting for it
    std::uint64_t deviceLosses = 0;
    // The UI thread's responsiveness: the longest time between two main-loop
    // ticks (10 ms when nothing holds it up, 30 ms on an idle headless relay),
    // and the longest tick itself.
    std::int64_t longestTickGapMs = 0;
    std::int64_t longestTickMs = 0;
};

// The health figures and when they are news: ten times a second the engine's
// counters; late device periods once a minute when there were any; a lost
// device and its return; the heap's trim every ten minutes, its figures
// hourly. The player passes the time (ms of the tick count) and the engine's
// figures, and shows, logs and trims on the answer.
//
// UI thread only; owned by the player.
class HealthWatch {
  public:
    // What a check found for the player to act on.
    struct News {
        bool deviceChanged = false;     // lost or back, as Health().deviceLost says
        std::uint64_t latePeriods = 0;  // late in the minute just over; 0: nothing to log
        bool trimHeap = false;          // give the heap's free pages back now
        bool reportHeap = false;        // and log its figures
    };

    // A main-loop tick began at `begin` / took `ms`.
    void TickBegins(std::int64_t begin);
    void TickTook(std::int64_t ms);
    // Starts the responsiveness figures afresh (the longest gap and tick).
    void ResetResponsiveness();

    // Whether the engine's figures are due; often enough that a lost device
    // shows within a second of its loss.
    bool Due(std::int64_t now) const { return now >= m_nextCheck; }
    News Check(std::int64_t now, const audio::EngineStats& stats);

    const PlayerHealth& Health() const { return m_health; }

  private:
    PlayerHealth m_health;
    std::int64_t m_nextCheck = 0;
    std::int64_t m_nextHeapTrim = 0;
    int m_heapTrims = 0;
    std::int64_t m_lastMainTick = 0;
    std::int64_t m_lateWindowEnd = 0;  // 0: no window under way
    std::uint64_t m_lateAtWindowStart = 0;
};

}  // namespace qvm
