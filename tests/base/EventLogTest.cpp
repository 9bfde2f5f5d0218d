#include "base/EventLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <cstdlib>
#include <future>

#include "support/TempDir.h"

namespace qvm {
namespace {

struct LogAt {
    test::TempDir dir;
    QDateTime when{QDate(2024, 3, 9), QTime(14, 3, 27)};
    EventLog log{dir.path(), [this] { return when; }};
};

TEST(EventLog, DisabledCreatesNothing) {
    LogAt t;
    t.log.Log(QStringLiteral("Ch 1: something"));
    EXPECT_FALSE(QFileInfo::exists(t.dir.file(QStringLiteral("Log"))));
}

// What the API lists: every line, written to a file or not, and the events
// remembered beside them, numbered, the newest kept and no more.
TEST(EventLog, KeepsTheNewestLinesAndEventsWhetherWrittenOrNot) {
    LogAt t;
    t.log.Log(QStringLiteral("Ch 1: not written"));
    t.log.Remember(QStringLiteral("substitute_on_air"), 1, QStringLiteral("Channel 2 took it"));
    auto kept = t.log.recent().newest();
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].text, QStringLiteral("Ch 1: not written"));
    EXPECT_EQ(kept[0].kind, QStringLiteral("log"));
    EXPECT_EQ(kept[1].kind, QStringLiteral("substitute_on_air"));
    EXPECT_EQ(kept[1].channel, 1);
    EXPECT_EQ(kept[1].number, 2U);
    EXPECT_EQ(kept[1].time, t.when);
    EXPECT_NE(kept[1].time.timeSpec(), Qt::LocalTime) << "safe to format on any thread";

    for (int i = 0; i < 1000; ++i) {
        t.log.Log(QStringLiteral("line %1").arg(i));
    }
    kept = t.log.recent().newest();
    ASSERT_EQ(kept.size(), RecentEvents::kKept);
    EXPECT_EQ(kept.back().number, 1002U);
    EXPECT_EQ(kept.front().number, 1002U - RecentEvents::kKept + 1);
    EXPECT_EQ(t.log.recent().newest(3).front().text, QStringLiteral("line 997"));
}

TEST(EventLog, WritesLinesInOrderIntoTheDayFile) {
    LogAt t;
    t.log.setEnabled(true);
    t.log.Log(QStringLiteral("Ch 2: Code 40. Connection timed out"));
    t.when = t.when.addSecs(1);
    t.log.Log(QStringLiteral("Ch 1: \u00c4rger"));
    ASSERT_TRUE(t.log.flush(std::chrono::seconds(5)));
    EXPECT_EQ(
        t.dir.read(QStringLiteral("Log/2024/03/09.log")),
        QByteArray("14:03:27 Ch 2: Code 40. Connection timed out\n14:03:28 Ch 1: \xc3\x84rger\n"));
}

TEST(EventLog, AfterMidnightStartsTheNextDaysFileAndFolders) {
    LogAt t;
    t.log.setEnabled(true);
    t.when = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59));
    t.log.Log(QStringLiteral("last"));
    t.when = QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1));
    t.log.Log(QStringLiteral("first"));
    ASSERT_TRUE(t.log.flush(std::chrono::seconds(5)));
    EXPECT_EQ(t.dir.read(QStringLiteral("Log/2024/12/31.log")), QByteArray("23:59:59 last\n"));
    EXPECT_EQ(t.dir.read(QStringLiteral("Log/2025/01/01.log")), QByteArray("00:00:01 first\n"));
}

TEST(EventLog, DropsTheLineWhenTheFolderCannotBeMade) {
    LogAt t;
    t.log.setEnabled(true);
    t.dir.write(QStringLiteral("Log"), "a file in the way");
    t.log.Log(QStringLiteral("lost"));
    ASSERT_TRUE(t.log.flush(std::chrono::seconds(5)));
    EXPECT_EQ(t.dir.read(QStringLiteral("Log")), QByteArray("a file in the way"));
    // The day file itself being a folder: dropped too.
    LogAt u;
    u.log.setEnabled(true);
    QDir().mkpath(u.dir.file(QStringLiteral("Log/2024/03/09.log")));
    u.log.Log(QStringLiteral("lost"));
    ASSERT_TRUE(u.log.flush(std::chrono::seconds(5)));
    EXPECT_TRUE(QFileInfo(u.dir.file(QStringLiteral("Log/2024/03/09.log"))).isDir());
}

// A day file that cannot be written (here a FIFO nobody reads, as a hung
// network mount behaves) holds up nobody who logs: the lines wait, those past
// the bound are dropped and counted, and all the rest arrive in order once
// the file takes them.
TEST(EventLog, AHungDiskNeverHoldsTheCallerAndLosesOnlyWhatIsPastTheBound) {
    LogAt t;
    t.log.setEnabled(true);
    const QString day = t.dir.file(QStringLiteral("Log/2024/03/09.log"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(day).path()));
    ASSERT_EQ(::mkfifo(day.toLocal8Bit().constData(), 0600), 0);
    // Whatever the writer took before it hung, at most the bound waits besides.
    const std::size_t lines = 3 * EventLog::kMaxQueued;
    auto logged = std::async(std::launch::async, [&] {
        for (std::size_t i = 0; i < lines; ++i) {
            t.log.Log(QStringLiteral("line %1").arg(i));
        }
    });
    ASSERT_EQ(logged.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the caller waited for the disk";
    EXPECT_FALSE(t.log.flush(std::chrono::milliseconds(200))) << "nothing could be written yet";

    // The disk comes back.
    const int fd = ::open(day.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    QByteArray read;
    const auto drain = [&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) {
            read.append(buf, static_cast<int>(n));
        }
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!t.log.flush(std::chrono::milliseconds(10)) &&
           std::chrono::steady_clock::now() < until) {
        drain();
    }
    drain();
    ::close(fd);
    QList<QByteArray> got = read.split('\n');
    ASSERT_EQ(got.takeLast(), QByteArray());
    ASSERT_GE(got.size(), 2);
    EXPECT_EQ(got[0], QByteArray("14:03:27 line 0"));
    std::size_t written = 0;
    std::size_t dropped = 0;
    long long last = -1;
    for (const QByteArray& line : got) {
        if (line.endsWith("lines were not written: the disk took them too slowly")) {
            EXPECT_EQ(dropped, 0u) << "told once";
            dropped = line.split(' ').front().toULongLong();
            continue;
        }
        ASSERT_TRUE(line.startsWith("14:03:27 line ")) << line.toStdString();
        const long long index = line.mid(14).toLongLong();
        EXPECT_GT(index, last) << "in order";
        last = index;
        ++written;
    }
    EXPECT_LE(written, 2 * EventLog::kMaxQueued);
    EXPECT_EQ(written + dropped, lines) << "every line written or counted";
}

// Standard error swapped for one end of a stream socket pair, as systemd
// hands a service the journal; the test holds the other end.
class StderrSocket {
  public:
    StderrSocket() {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_pair[0], STDERR_FILENO);
        struct stat st {};
        ::fstat(STDERR_FILENO, &st);
        m_journal = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
    }
    ~StderrSocket() {
        restore();
        ::close(m_pair[0]);
        ::close(m_pair[1]);
    }
    void restore() {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    // JOURNAL_STREAM as systemd sets it for this socket.
    const std::string& journal() const { return m_journal; }
    QByteArray read() {
        char buf[4096];
        const ssize_t n = ::recv(m_pair[1], buf, sizeof(buf), MSG_DONTWAIT);
        return n > 0 ? QByteArray(buf, static_cast<int>(n)) : QByteArray();
    }
    // The test's end stops reading: the socket fills.
    int peer() const { return m_pair[1]; }

  private:
    int m_pair[2] = {-1, -1};
    int m_saved = -1;
    std::string m_journal;
};

// The echo goes to standard error with the log files off; the journal gets
// the text alone (it stamps lines itself), anything else the stamped line.
// A journal that has stopped reading loses lines but never stops the caller.
TEST(EventLog, EchoesToStderrAndNeverWaitsForAStuckJournal) {
    LogAt t;
    StderrSocket err;
    t.log.setEcho(true);
    t.log.Log(QStringLiteral("Ch 1: plain"));
    EXPECT_EQ(err.read(), QByteArray("14:03:27 Ch 1: plain\n"));
    EXPECT_FALSE(QFileInfo::exists(t.dir.file(QStringLiteral("Log"))));

    ::setenv("JOURNAL_STREAM", err.journal().c_str(), 1);
    t.log.setEcho(true);
    ::unsetenv("JOURNAL_STREAM");
    t.log.Log(QStringLiteral("Ch 1: journal"));
    EXPECT_EQ(err.read(), QByteArray("Ch 1: journal\n"));

    // Nobody reads: far more than the socket buffer holds.
    int small = 4096;
    ::setsockopt(err.peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    auto done = std::async(std::launch::async, [&t] {
        for (int i = 0; i < 20000; ++i) {
            t.log.Log(QStringLiteral("Ch 1: line %1 of a journal that does not read").arg(i));
        }
    });
    const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    err.restore();
    EXPECT_TRUE(returned) << "the log waited for standard error";
    if (!returned) {
        ::shutdown(err.peer(), SHUT_RDWR);  // lets the blocked writer go
    }
}

// The same with standard error a pipe whose reader has stopped (a log
// collector that hangs): lines are dropped rather than waited for.
TEST(EventLog, NeverWaitsForAPipeNobodyReads) {
    LogAt t;
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe[1], STDERR_FILENO);
    t.log.setEcho(true);
    auto done = std::async(std::launch::async, [&t] {
        for (int i = 0; i < 20000; ++i) {
            t.log.Log(QStringLiteral("Ch 1: line %1 of a collector that does not read").arg(i));
        }
    });
    const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipe[1]);
    char buf[256];
    const ssize_t n = ::read(pipe[0], buf, sizeof(buf));
    ::close(pipe[0]);  // lets a blocked writer go
    EXPECT_TRUE(returned) << "the log waited for standard error";
    EXPECT_EQ(QByteArray(buf, static_cast<int>(std::max<ssize_t>(n, 0))).left(17),
              QByteArray("14:03:27 Ch 1: li"))
        << "what fits is written";
}

}  // namespace
}  // namespace qvm
