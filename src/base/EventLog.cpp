#include "base/EventLog.h"

#include <QFile>
#include <QFileInfo>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/Helpers.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qvm {

namespace {

// Standard error is the journal's stream socket when systemd runs us: it
// stamps each line itself.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream == nullptr || fstat(STDERR_FILENO, &st) != 0) {
        return false;
    }
    return QByteArray(stream) == QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
                                     QByteArray::number(static_cast<qulonglong>(st.st_ino));
}

enum class StderrKind { Other, Socket, Pipe };

StderrKind StderrIs() {
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) {
        return StderrKind::Other;
    }
    return S_ISSOCK(st.st_mode)   ? StderrKind::Socket
           : S_ISFIFO(st.st_mode) ? StderrKind::Pipe
                                  : StderrKind::Other;
}

// A journal or a log collector that has stopped reading must not stop the UI
// thread: on a socket or a pipe the line is dropped when it would wait. A
// terminal or a file is written as usual.
void WriteToStderr(const QByteArray& line, StderrKind kind) {
    const auto size = static_cast<size_t>(line.size());
    if (kind == StderrKind::Socket) {
        (void)::send(STDERR_FILENO, line.constData(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
        return;
    }
    if (kind == StderrKind::Pipe) {
        // A pipe with room for PIPE_BUF bytes takes a line up to that size at
        // once, without waiting.
        pollfd fd{STDERR_FILENO, POLLOUT, 0};
        if (size > PIPE_BUF || ::poll(&fd, 1, 0) != 1 || (fd.revents & POLLOUT) == 0) {
            return;
        }
    }
    (void)::write(STDERR_FILENO, line.constData(), size);
}

}  // namespace

// The queue between the caller and the writer thread. The caller only pushes
// under the mutex; the writer takes the whole queue under it and writes with
// the mutex released, so a push never waits for the disk. Shared, so that a
// writer stuck in the disk at destruction can be left to finish on its own.
struct EventLog::Writer {
    std::mutex mutex;
    std::condition_variable wake;     // the writer: lines queued, or stop
    std::condition_variable drained;  // flush(): a batch done
    std::deque<std::pair<QString, QByteArray>> queue;
    std::uint64_t queued = 0;   // lines queued or dropped so far
    std::uint64_t done = 0;     // of those, written or dropped
    std::uint64_t dropped = 0;  // not yet told in the file
    bool stop = false;

    void run() {
        pthread_setname_np(pthread_self(), "qvm-log");
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            std::deque<std::pair<QString, QByteArray>> batch;
            batch.swap(queue);
            const std::uint64_t lost = dropped;
            dropped = 0;
            lock.unlock();
            if (lost > 0) {
                Append(batch.front().first,
                       QByteArray::number(static_cast<qulonglong>(lost)) +
                           " lines were not written: the disk took them too slowly\n");
            }
            for (const auto& [path, line] : batch) {
                Append(path, line);
            }
            lock.lock();
            done += batch.size();
            drained.notify_all();
        }
    }

    // Drops the line when the folders or the file cannot be made.
    static void Append(const QString& path, const QByteArray& line) {
        if (!ForceFolders(QFileInfo(path).path())) {
            return;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(line);
            file.close();
        }
    }
};

EventLog::EventLog(QString folder, Clock clock)
    : m_folder(std::move(folder)), m_clock(std::move(clock)) {}

EventLog::~EventLog() {
    if (!m_writer) {
        return;
    }
    flush(std::chrono::milliseconds(1500));
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->stop = true;
    }
    m_writer->wake.notify_all();
}

bool EventLog::flush(std::chrono::milliseconds timeout) {
    if (!m_writer) {
        return true;
    }
    std::unique_lock lock(m_writer->mutex);
    const std::uint64_t target = m_writer->queued;
    return m_writer->drained.wait_for(lock, timeout, [&] { return m_writer->done >= target; });
}

QString EventLog::pathFor(const QDateTime& when) const {
    return AddTrailingBackslash(m_folder) + QStringLiteral("Log/") +
           when.date().toString(QStringLiteral("yyyy/MM/dd")) + QStringLiteral(".log");
}

void EventLog::setEcho(bool echo) {
    m_echo = echo;
    m_echoUnstamped = echo && StderrIsJournal();
    m_echoKind = echo ? static_cast<int>(StderrIs()) : 0;
}

void EventLog::Remember(const QString& kind, int channel, const QString& text) {
    m_recent.add(m_clock(), text, kind, channel);
}

void EventLog::Log(const QString& text) {
    const QDateTime now = m_clock();
    m_recent.add(now, text);
    if (!m_enabled && !m_echo) {
        return;
    }
    const QByteArray line =
        now.time().toString(QStringLiteral("HH:mm:ss")).toUtf8() + ' ' + text.toUtf8() + '\n';
    if (m_echo) {
        WriteToStderr(m_echoUnstamped ? line.mid(9) : line, static_cast<StderrKind>(m_echoKind));
    }
    if (!m_enabled) {
        return;
    }
    if (!m_writer) {
        m_writer = std::make_shared<Writer>();
        // Detached: the shared state outlives this object if the disk holds
        // the writer past the destructor's wait.
        std::thread([writer = m_writer] { writer->run(); }).detach();
    }
    {
        std::lock_guard lock(m_writer->mutex);
        ++m_writer->queued;
        if (m_writer->queue.size() >= kMaxQueued) {
            ++m_writer->dropped;
            ++m_writer->done;
        } else {
            m_writer->queue.emplace_back(pathFor(now), line);
        }
    }
    m_writer->wake.notify_one();
}

}  // namespace qvm
