#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "base/RecentEvents.h"

namespace qvm {

// Appends one line per call to <folder>/Log/YYYY/MM/DD.log: the local time of
// day, a blank and the text. The file is opened and closed for every line, so
// other programs can read it at any time and a new day starts a new file by
// itself. With the echo on, every line also goes to standard error (the
// journal of a service), whether log files are on or not. UI thread only.
//
// The files are written by a thread of their own: a slow, full or hung disk
// (a stale network mount) never holds up the caller. The caller stamps the
// line and queues it; up to kMaxQueued lines wait, the rest are dropped and
// counted in a line of their own once the disk takes lines again.
class EventLog {
  public:
    using Clock = std::function<QDateTime()>;
    static constexpr std::size_t kMaxQueued = 10000;

    explicit EventLog(QString folder, Clock clock = &QDateTime::currentDateTime);
    // Waits at most a second or two for the lines still queued; a writer
    // hung in the disk is left behind, with nothing of this object.
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool enabled() const { return m_enabled; }
    // Standard error is looked at here, once: the journal stamps lines itself,
    // and a socket is written without waiting.
    void setEcho(bool echo);

    // Keeps the line among the recent ones; writes it nowhere while disabled;
    // drops it when the folders or the file cannot be made.
    void Log(const QString& text);
    // Keeps an event among the recent ones without writing it anywhere.
    void Remember(const QString& kind, int channel, const QString& text);
    // The newest lines and events, for any thread.
    const RecentEvents& recent() const { return m_recent; }

    // The file a line written at `when` goes to.
    QString pathFor(const QDateTime& when) const;

    // Waits until every line logged so far has been written or dropped;
    // false when `timeout` passed first.
    bool flush(std::chrono::milliseconds timeout);

  private:
    struct Writer;
    std::shared_ptr<Writer> m_writer;  // started with the first line for a file
    RecentEvents m_recent;

    QString m_folder;
    Clock m_clock;
    bool m_enabled = false;
    bool m_echo = false;
    bool m_echoUnstamped = false;
    int m_echoKind = 0;  // what standard error is: a socket, a pipe or other
};

}  // namespace qvm
