#include "audio/BurstWatch.h"

namespace qvm::audio {

void BurstWatch::reset() {
    m_lead = 0.0;
    m_firstAt = {};
    m_leads.clear();
}

bool BurstWatch::atLiveEdge(Clock::time_point now, double decodedSeconds) {
    if (m_firstAt == Clock::time_point{}) {
        m_firstAt = now;
    }
    const double elapsed = std::chrono::duration<double>(now - m_firstAt).count();
    const double lead = decodedSeconds - elapsed;
    m_lead = lead;
    // Leads sampled every tenth of a second; the oldest one still inside the
    // window is what the lead has grown from.
    if (m_leads.empty() || now - m_leads.back().first >= kWindow / 3) {
        m_leads.emplace_back(now, lead);
    }
    while (m_leads.size() > 1 && now - m_leads[1].first >= kWindow) {
        m_leads.pop_front();
    }
    const bool windowFull = now - m_leads.front().first >= kWindow;
    const double window = std::chrono::duration<double>(kWindow).count();
    return windowFull && lead - m_leads.front().second < kGrowth * window;
}

}  // namespace qvm::audio
