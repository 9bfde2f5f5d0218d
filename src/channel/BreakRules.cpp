/*
 * Keeps the channel's timing as plain fields that each state method rewrites from the tick it is
 * given. Connecting starts break timing, Playing ends it unless a break is running, Failed backs
 * off, and the watchdogs set the retry time. CheckBreak and CheckRestarter_rTick turn those fields
 * into each tick's decisions. ScheduleRestart converts the play start from tick milliseconds to
 * wall-clock days for the restart plan.
 */
#include "channel/BreakRules.h"

#include <algorithm>

#include "config/Settings.h"

namespace qvm {

namespace {
// Log entries older than this are dropped, at most one per CheckRestarter_rTick call.
constexpr std::int64_t kReconnectLogWindowMs = 60000;
// Caps the back-off of Failed at 20 seconds.
constexpr std::uint8_t kMaxErrorCount = 20;
constexpr double kMsPerDay = 86400000.0;
}  // namespace

void BreakRules::Stopped() {
    m_reconnectAt = 0;
    m_playStart = 0;
    m_breakStart = 0;
    m_errorCount = 0;
    m_inBreak = false;
    m_breakDue = false;
    m_nextRestart = 0;
}

void BreakRules::Connecting(std::int64_t now) {
    m_reconnectAt = 0;
    m_playStart = 0;
    if (m_breakStart == 0 && !m_inBreak) {
        m_breakStart = now;
    }
}

void BreakRules::Buffering(std::int64_t now) {
    // Buffer is in seconds: 2.5 sets the watchdog to now + 2500 ms.
    m_reconnectAt = now + static_cast<std::int64_t>(m_settings.Buffer * 1000);
}

void BreakRules::Playing(std::int64_t now) {
    m_reconnectAt = 0;
    m_errorCount = 0;
    m_playStart = now;
    if (!m_inBreak) {
        m_breakStart = 0;
        m_breakDue = false;
    }
}

void BreakRules::Failed(std::int64_t now) {
    m_nextRestart = 0;
    if (m_errorCount < kMaxErrorCount) {
        ++m_errorCount;
    }
    // E.g. the third failure in a row gives count 3, a retry 3000 ms later; Playing resets the
    // count to 0.
    m_reconnectAt = now + std::int64_t{m_errorCount} * 1000;
    m_playStart = 0;
}

void BreakRules::ClearFaults(std::int64_t now) {
    m_inBreak = false;
    m_breakStart = 0;
    m_breakDue = false;
    if (m_reconnectAt > 0) {
        m_reconnectAt = now;
    }
}

void BreakRules::WatchFill(std::int64_t now, double before, double percent) {
    // An empty or nearly empty buffer that does not fill up.
    if (before < percent) {
        // A fill that rose cancels a pending underrun retry.
        m_reconnectAt = 0;
        return;
    }
    // Truncated: a fill of 0.9 % counts as 0 (retry in 100 ms), 3.7 % as 3 (retry in 1000 ms).
    // Above 5 % nothing is set. A retry already pending is never pushed back.
    const auto t = static_cast<int>(percent);
    if (t <= 0 && m_reconnectAt <= 0) {
        m_reconnectAt = now + 100;
    } else if (t >= 1 && t <= 5 && m_reconnectAt <= 0) {
        m_reconnectAt = now + 1000;
    }
}

void BreakRules::NoteReconnect(std::int64_t now) {
    if (m_inBreak) {
        return;
    }
    m_reconnectLog.push_back(now);
    if (m_reconnectLog.size() > 2) {
        // Three reconnects within a minute: a break, declared on the next
        // tick. The flag makes it so also when the tick count is still
        // smaller than BreakTime (BreakStart cannot go below 1).
        m_breakStart =
            std::max<std::int64_t>(1, now - static_cast<std::int64_t>(m_settings.BreakTime * 1000));
        m_breakDue = true;
    }
}

BreakRules::BreakChange BreakRules::CheckBreak(std::int64_t now, double mainFader) {
    if (m_inBreak) {
        if (m_playStart > 0 && CheckRestarter_InBreak(now, mainFader)) {
            return BreakChange::Ends;
        }
    } else if (m_breakStart > 0 || m_breakDue) {
        if (CheckRestarter_Normal(now)) {
            return BreakChange::Begins;
        }
    }
    return BreakChange::None;
}

bool BreakRules::CheckRestarter_Normal(std::int64_t now) {
    if (!m_breakDue &&
        now - m_breakStart < static_cast<std::int64_t>(m_settings.BreakTime * 1000)) {
        return false;
    }
    m_breakDue = false;
    m_inBreak = true;
    return true;
}

bool BreakRules::CheckRestarter_InBreak(std::int64_t now, double mainFader) {
    // The break ends only after ConnectTime seconds of playing.
    if (now - m_playStart < static_cast<std::int64_t>(m_settings.ConnectTime * 1000)) {
        return false;
    }
    if (m_settings.RestoreMode && mainFader > 0) {
        return false;
    }
    m_inBreak = false;
    m_breakStart = 0;
    return true;
}

bool BreakRules::CheckRestarter_rTick(std::int64_t now) {
    if (!m_reconnectLog.empty() && m_reconnectLog.front() < now - kReconnectLogWindowMs) {
        m_reconnectLog.pop_front();
    }
    return m_reconnectAt > 0 && now >= m_reconnectAt;
}

void BreakRules::ScheduleRestart(std::int64_t now, double wall) {
    // E.g. 7,200,000 ms of play moves the start 0.0833 days before `wall`.
    const double began = wall - static_cast<double>(now - m_playStart) / kMsPerDay;
    m_nextRestart = PlanRestart_CalcNewRestart(m_plan, began, wall);
}

bool BreakRules::RestartDue(double wall, double mainFader) const {
    // With kOnlyWhenStudioPlays set, the restart waits until the main fader is at 0.
    return m_nextRestart > 0 && wall > m_nextRestart &&
           ((m_plan.flags & RestartPlan::kOnlyWhenStudioPlays) == 0 || mainFader == 0);
}

}  // namespace qvm
