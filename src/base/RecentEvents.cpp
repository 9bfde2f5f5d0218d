#include "base/RecentEvents.h"

#include <algorithm>

namespace qvm {

void RecentEvents::add(const QDateTime& time, const QString& text, const QString& kind,
                       int channel) {
    // The offset is fixed here, on the UI thread: other threads must not
    // convert time zones (glibc's tzset is not theirs to call).
    Event event{0, time.toOffsetFromUtc(time.offsetFromUtc()), kind, channel, text};
    std::lock_guard lock(m_mutex);
    event.number = ++m_count;
    m_events.push_back(std::move(event));
    if (m_events.size() > kKept) {
        m_events.pop_front();
    }
}

std::vector<RecentEvents::Event> RecentEvents::newest(std::size_t limit) const {
    std::lock_guard lock(m_mutex);
    const std::size_t n = std::min(limit, m_events.size());
    return {m_events.end() - static_cast<std::ptrdiff_t>(n), m_events.end()};
}

}  // namespace qvm
