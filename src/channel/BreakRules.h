#pragma once

#include <cstdint>
#include <deque>

#include "config/RestartPlan.h"

namespace qvm {

struct PlayerSettings;

// What a channel decides from its clocks: when a failing connection or a dry
// buffer is a break, when the break is over, when to try again, and when a
// planned restart is due. The channel tells it what happened with the time of
// its tick (`now`, ms of the tick count; `wall`, local days) and acts on the
// answers; nothing here reads a clock, opens a stream or raises an event.
//
// UI thread only; owned by its channel (TfrChannelForm).
class BreakRules {
  public:
    enum class BreakChange : std::uint8_t { None, Begins, Ends };

    // The player's settings, read at every decision: a change in the settings
    // dialog applies from the next tick.
    explicit BreakRules(const PlayerSettings& settings) : m_settings(settings) {}

    // --- the channel entered a state at `now` ---
    void Stopped();
    // Break timing starts here unless a break or its timing is under way.
    void Connecting(std::int64_t now);
    // Entering Buffer, and every tick the fill rose: the buffering watchdog
    // (Buffer seconds) starts again.
    void Buffering(std::int64_t now);
    void Playing(std::int64_t now);
    // A failed connection: the next attempt comes 1, 2, … up to 20 s later.
    void Failed(std::int64_t now);
    // An attempt is under way, or the channel is stopped: no retry pending.
    void ClearReconnect() { m_reconnectAt = 0; }
    // Init_Status: the break is forgotten and a pending retry is due now.
    void ClearFaults(std::int64_t now);

    // The underrun watchdog, every tick in Play, with the buffer's fill in
    // percent on the tick before and now.
    void WatchFill(std::int64_t now, double before, double percent);
    // A reconnect (a watchdog that ran out, a stream that failed while
    // playing); three within a minute are a break.
    void NoteReconnect(std::int64_t now);

    // Every tick of a running channel: whether a break begins or ends now.
    // `mainFader` is the main fader's value; with RestoreMode a break lasts
    // while the studio plays.
    BreakChange CheckBreak(std::int64_t now, double mainFader);
    // Every tick, after CheckBreak: whether the retry or a watchdog ran out.
    // Reconnects older than a minute leave the count here, one a tick.
    bool CheckRestarter_rTick(std::int64_t now);

    // --- the planned restart ---
    void SetPlan(const RestartPlan& plan) { m_plan = plan; }
    // The next restart of the stream playing since PlayStart(), by the plan;
    // `now` and `wall` are one moment on the two clocks.
    void ScheduleRestart(std::int64_t now, double wall);
    void ClearRestart() { m_nextRestart = 0; }
    // Whether the planned restart is due at `wall`; one that waits for the
    // studio to be silent waits while the main fader is up.
    bool RestartDue(double wall, double mainFader) const;

    std::int64_t ReconnectAt() const { return m_reconnectAt; }  // 0: none pending
    std::int64_t PlayStart() const { return m_playStart; }      // 0: not playing
    std::int64_t BreakStart() const { return m_breakStart; }    // 0: not timing
    std::uint8_t ErrorCount() const { return m_errorCount; }
    bool InBreak() const { return m_inBreak; }
    double NextRestart() const { return m_nextRestart; }  // wall-clock days, 0: none
    const RestartPlan& Plan() const { return m_plan; }

  private:
    bool CheckRestarter_Normal(std::int64_t now);
    bool CheckRestarter_InBreak(std::int64_t now, double mainFader);

    const PlayerSettings& m_settings;
    std::deque<std::int64_t> m_reconnectLog;
    std::int64_t m_reconnectAt = 0;
    std::int64_t m_playStart = 0;
    std::int64_t m_breakStart = 0;
    std::uint8_t m_errorCount = 0;
    bool m_inBreak = false;
    bool m_breakDue = false;  // three reconnects within a minute: declare at once
    RestartPlan m_plan;
    double m_nextRestart = 0;
};

}  // namespace qvm
