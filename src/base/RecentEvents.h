#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace qvm {

// The newest lines of the event log with their times, for whoever asks over
// the network, whether log files are written or not. Written on the UI
// thread, read on any: both hold the lock only to copy a bounded list.
class RecentEvents {
  public:
    static constexpr std::size_t kKept = 500;

    struct Event {
        std::uint64_t number = 0;  // counts from 1 since the start; gaps: lines no longer kept
        QDateTime time;            // local time with its offset from UTC
        QString kind;              // "log" for a line of the log, else what happened
        int channel = -1;          // the channel concerned (index from 0), or -1
        QString text;
    };

    void add(const QDateTime& time, const QString& text,
             const QString& kind = QStringLiteral("log"), int channel = -1);
    // The lines kept, oldest first; at most `limit` of the newest.
    std::vector<Event> newest(std::size_t limit = kKept) const;

  private:
    mutable std::mutex m_mutex;
    std::deque<Event> m_events;  // m_mutex
    std::uint64_t m_count = 0;   // m_mutex
};

}  // namespace qvm
