// The real player with studio programs that do everything wrong at once: one
// answers every packet after 450 ms (inside the link's bound, so it is never
// skipped), one never reads what it is sent, one is stopped with SIGSTOP, and
// one floods the player with Hellos, data blocks and new connections. The
// relay must not notice: the programme's connection breaks and the backup
// takes the air as fast as without them, the main loop never falls behind,
// and the reference program beside them still gets every title and its PCM.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "e2e/LocalHardeningE2e.h"
#include "support/StreamServer.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kProgrammeHz = kLocalProgrammeHz;
constexpr double kBackupHz = kLocalBackupHz;
// As in the switching test: one tick, one mixer period and the analysis
// window, with room for a loaded machine.
constexpr double kSwitchTolerance = 0.2;
constexpr std::uint32_t kHello = 0x7FFF0000;

QByteArray PacketBytes(std::uint32_t type, std::uint32_t sender, std::uint32_t value,
                       int tail = 0) {
    QByteArray packet(12 + tail, '\0');
    qToLittleEndian<std::uint32_t>(type, packet.data());
    qToLittleEndian<std::uint32_t>(sender, packet.data() + 4);
    qToLittleEndian<std::uint32_t>(value, packet.data() + 8);
    return packet;
}

int Connect(const QString& path, bool blocking) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path - 1);
    const int fd =
        ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A studio program written for this test, on a thread of its own: a window
// in the link folder that says Hello to the player and then behaves as its
// kind says. Every loop is bounded by the test's stop and by `lifetime`.
class BadPeer {
  public:
    enum class Kind {
        Slow,   // answers each packet 450 ms after it came
        Deaf,   // accepts the player's connections and never reads them
        Flood,  // answers at once, and floods Hellos, data blocks and connections
    };

    BadPeer(Kind kind, const QString& folder, const QString& player)
        : m_kind(kind), m_player(player) {
        static const char* const kNames[] = {"TSlow", "TDeaf", "TFlood"};
        for (int attempt = 0; attempt < 16 && m_listen < 0; ++attempt) {
            m_handle = QRandomGenerator::global()->generate() | 1;
            const QString path = folder + QStringLiteral("/%1.%2")
                                              .arg(QLatin1String(kNames[static_cast<int>(kind)]))
                                              .arg(m_handle, 8, 16, QLatin1Char('0'));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, QFile::encodeName(path).constData(),
                         sizeof addr.sun_path - 1);
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(fd, 16) == 0) {
                m_listen = fd;
                m_path = path;
            } else {
                ::close(fd);
            }
        }
        m_thread = std::thread([this] { run(); });
    }
    ~BadPeer() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (const int fd : m_accepted) {
            ::close(fd);
        }
        m_accepted.clear();
        if (m_listen >= 0) {
            ::close(m_listen);
            ::unlink(QFile::encodeName(m_path).constData());
            m_listen = -1;
        }
    }
    // Packets the player sent it (read, for the deaf one: connections taken).
    int received() const { return m_received.load(); }
    int hellosSent() const { return m_hellos.load(); }

  private:
    bool stopping() const { return m_stop.load() || Clock::now() > m_end; }

    // Hello on a connection of its own, its reply waited for (the flood's
    // first one too, so that it is counted like the others). The player
    // closes a connection over its bound per program at once, and the three
    // peers are one program to it: a Hello that met the flood's connections
    // is said again, as a program whose Hello went unanswered does.
    void sayHello() {
        while (!stopping()) {
            const int fd = Connect(m_player, true);
            if (fd < 0) {
                return;
            }
            const QByteArray hello = PacketBytes(1, m_handle, kHello);
            ::send(fd, hello.constData(), hello.size(), MSG_NOSIGNAL);
            pollfd p{fd, POLLIN, 0};
            char reply[8];
            const bool answered =
                ::poll(&p, 1, 2000) > 0 && ::recv(fd, reply, sizeof reply, 0) == sizeof reply;
            ++m_hellos;
            if (answered && m_kind == Kind::Flood) {
                m_flood = fd;
                return;
            }
            ::close(fd);
            if (answered) {
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    void acceptAll() {
        for (;;) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) {
                return;
            }
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                return;
            }
            m_accepted.push_back(fd);
            if (m_kind == Kind::Deaf) {
                ++m_received;
            }
        }
    }

    // Answers what came on the accepted connections, each after `delay`.
    void answer(std::chrono::milliseconds delay) {
        std::vector<pollfd> fds;
        for (const int fd : m_accepted) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (fds.empty() || ::poll(fds.data(), fds.size(), 10) <= 0) {
            return;
        }
        for (const pollfd& p : fds) {
            if ((p.revents & POLLIN) == 0) {
                continue;
            }
            char packet[1 << 16];
            if (::recv(p.fd, packet, sizeof packet, MSG_DONTWAIT) <= 0) {
                continue;
            }
            ++m_received;
            const auto until = Clock::now() + delay;
            while (Clock::now() < until && !stopping()) {
                std::this_thread::sleep_for(5ms);
            }
            char reply[8];
            qToLittleEndian<std::uint32_t>(3, reply);
            qToLittleEndian<std::int32_t>(0, reply + 4);
            ::send(p.fd, reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    // A burst of Hellos and 4 KiB data blocks on its connection, replies read
    // as they come, and a few connections opened and dropped at once.
    void flood() {
        if (m_flood < 0) {
            m_flood = Connect(m_player, false);
        }
        for (int i = 0; i < 32 && m_flood >= 0; ++i) {
            const QByteArray packet =
                i % 2 == 0 ? PacketBytes(1, m_handle, kHello) : PacketBytes(2, m_handle, 0, 4096);
            if (::send(m_flood, packet.constData(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <
                0) {
                if (errno != EAGAIN) {
                    ::close(m_flood);
                    m_flood = -1;  // closed by the player: a new one next time
                }
                break;
            }
            m_hellos += i % 2 == 0 ? 1 : 0;
        }
        char reply[8];
        while (m_flood >= 0 && ::recv(m_flood, reply, sizeof reply, MSG_DONTWAIT) > 0) {
        }
        for (int i = 0; i < 4; ++i) {
            const int fd = Connect(m_player, false);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void run() {
        m_end = Clock::now() + 120s;
        sayHello();
        while (!stopping()) {
            acceptAll();
            switch (m_kind) {
                case Kind::Slow:
                    answer(450ms);
                    break;
                case Kind::Deaf:
                    std::this_thread::sleep_for(20ms);
                    break;
                case Kind::Flood:
                    answer(0ms);
                    flood();
                    break;
            }
        }
        if (m_flood >= 0) {
            ::close(m_flood);
        }
    }

    Kind m_kind;
    QString m_player;
    QString m_path;
    std::uint32_t m_handle = 0;
    int m_listen = -1;
    int m_flood = -1;
    std::vector<int> m_accepted;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_received{0};
    std::atomic<int> m_hellos{0};
    Clock::time_point m_end;
    std::thread m_thread;
};

class StudioLinkE2e : public LocalHardeningE2e {
  protected:
    // qvm-studio with these arguments, on the player's link.
    void startStudio(QProcess& studio, const QStringList& arguments) const {
        studio.setProcessEnvironment(studioEnvironment());
        studio.setProcessChannelMode(QProcess::MergedChannels);
        studio.start(QStringLiteral(QVM_E2E_BIN_DIR "/qvm-studio"), arguments);
        ASSERT_TRUE(studio.waitForStarted(5000));
    }
    static bool waitForLine(QProcess& studio, QString& heard, const QString& piece,
                            std::chrono::milliseconds bound) {
        return WaitUntil(
            [&] {
                studio.waitForReadyRead(50);
                heard += QString::fromUtf8(studio.readAll());
                return heard.contains(piece);
            },
            bound);
    }
    // The longest gap between two main-loop ticks from the shutdown line.
    std::optional<int> longestTickGap() const {
        static const QRegularExpression gap(QStringLiteral("main loop ticks at most (\\d+) ms"));
        for (const QString& line : ReadLogLines(dir.path())) {
            if (const auto match = gap.match(line); match.hasMatch()) {
                return match.captured(1).toInt();
            }
        }
        return std::nullopt;
    }
};

// The programme's connection breaks and cannot be made again while the bad
// programs are on the link: the backup is heard within BreakTime and the
// switching test's margin, the main loop never falls 50 ms behind, and the
// reference program hears the titles in order and the air without a gap.
TEST_F(StudioLinkE2e, SlowHungAndFloodingStudioProgramsNeverHoldUpTheRelay) {
    StreamServer programme;
    StreamServer backup;
    programme.addMount("/a.mp3", Mount({Title{"Programme"}, Tone{kProgrammeHz, kForever, 0.5}}));
    backup.addMount("/b.mp3", Mount({Title{"Backup"}, Tone{kBackupHz, kForever, 0.5}}));
    PlayerConfig config;
    config.urls = {QString::fromStdString(programme.url("/a.mp3")),
                   QString::fromStdString(backup.url("/b.mp3"))};
    config.switchBy = 2;  // only the break switches
    player.writeIni(interactive(config));
    ASSERT_TRUE(player.start()) << player.output().toStdString();
    ASSERT_TRUE(WaitForChange(player, 0.0, kProgrammeHz, 0.0, 30s))
        << player.output().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !linkSocket().isEmpty(); }, 10s));
    const QString folder = runtime + QStringLiteral("/qvmirelta-link");
    const QString playerSocket = linkSocket();

    // The reference program first, so that it hears the programme's title.
    const QString wav = dir.file(QStringLiteral("studio.wav"));
    QProcess reference;
    startStudio(reference,
                {QStringLiteral("--wav"), wav, QStringLiteral("--seconds"), QStringLiteral("60")});
    QString heard;
    ASSERT_TRUE(waitForLine(reference, heard, QStringLiteral("hello "), 10s));
    // A second reference program, stopped once it is counted.
    QProcess stopped;
    startStudio(stopped, {QStringLiteral("--seconds"), QStringLiteral("60")});
    QString stoppedHeard;
    ASSERT_TRUE(waitForLine(stopped, stoppedHeard, QStringLiteral("hello "), 10s));
    ASSERT_EQ(::kill(static_cast<pid_t>(stopped.processId()), SIGSTOP), 0);

    BadPeer slow(BadPeer::Kind::Slow, folder, playerSocket);
    BadPeer deaf(BadPeer::Kind::Deaf, folder, playerSocket);
    BadPeer flood(BadPeer::Kind::Flood, folder, playerSocket);
    // Each is counted and fed (the deaf one at least connected to).
    ASSERT_TRUE(WaitUntil(
        [&] { return slow.received() >= 2 && deaf.received() >= 1 && flood.received() >= 10; },
        15s))
        << slow.received() << " " << deaf.received() << " " << flood.received();
    std::this_thread::sleep_for(2s);  // the slow ones' queues fill up

    programme.setMode(ServerMode::Refuse);
    programme.kick("/a.mp3");
    const auto goneAt = WaitForChange(player, kProgrammeHz, 0.0, 0.0, 20s);
    ASSERT_TRUE(goneAt) << "the programme was never heard, then gone";
    const auto backupAt = WaitForChange(player, 0.0, kBackupHz, *goneAt, 20s);
    ASSERT_TRUE(backupAt) << "the backup never took the air";
    const double switchDelay = *backupAt - *goneAt;
    std::printf(
        "break with bad studio programs: backup %.3f s after the last sound "
        "(BreakTime %.1f); flood sent %d Hellos\n",
        switchDelay, config.breakTime, flood.hellosSent());
    RecordProperty("break_switch_delay_ms", static_cast<int>(switchDelay * 1000));
    EXPECT_GE(switchDelay, config.breakTime - kSwitchTolerance);
    EXPECT_LE(switchDelay, config.breakTime + 1.0 + kSwitchTolerance);

    // The reference program heard both titles, in order, while the bad ones
    // were on the link.
    EXPECT_TRUE(waitForLine(reference, heard, QStringLiteral("title Backup"), 10s))
        << heard.toStdString();
    EXPECT_LT(heard.indexOf(QStringLiteral("title Programme")),
              heard.indexOf(QStringLiteral("title Backup")))
        << heard.toStdString();
    std::this_thread::sleep_for(3s);  // the backup in its WAV
    reference.terminate();            // Goodbye, and its figures
    ASSERT_TRUE(reference.waitForFinished(10000));
    heard += QString::fromUtf8(reference.readAll());

    slow.stop();
    deaf.stop();
    flood.stop();
    ::kill(static_cast<pid_t>(stopped.processId()), SIGCONT);
    stopped.kill();
    stopped.waitForFinished(5000);
    const auto stopAt = Clock::now();
    ASSERT_TRUE(player.terminate(10s)) << player.output().toStdString();
    const auto shutdownMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count();

    const std::optional<int> gap = longestTickGap();
    ASSERT_TRUE(gap) << ReadLogLines(dir.path()).join(QLatin1Char('\n')).toStdString();
    std::printf("main loop: ticks at most %d ms apart; shutdown took %lld ms\n", *gap,
                static_cast<long long>(shutdownMs));
    RecordProperty("longest_tick_gap_ms", *gap);
    EXPECT_LT(*gap, 50);
    // The programs that could not keep up lost PCM (the slow one, the deaf
    // one and the stopped one at least), and it was logged once as it began
    // for each, not for every block.
    const QStringList log = ReadLogLines(dir.path());
    const qsizetype began = log.filter(QStringLiteral("cannot keep up with the PCM")).size();
    const qsizetype ended = log.filter(QStringLiteral("PCM blocks")).size();
    std::printf("log: %lld dropping episodes begun, %lld ended\n", static_cast<long long>(began),
                static_cast<long long>(ended));
    EXPECT_GE(began, 3) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(began, 10) << log.join(QLatin1Char('\n')).toStdString();

    // The reference program's PCM: the air it was on for, with the backup in it.
    const QRegularExpression received(
        QStringLiteral("pcm received: (\\d+) blocks, (\\d+) bytes in "
                       "([0-9.]+) s"));
    const auto match = received.match(heard);
    ASSERT_TRUE(match.hasMatch()) << heard.toStdString();
    std::string error;
    const auto audio = ReadWav(wav.toStdString(), &error);
    ASSERT_TRUE(audio) << error;
    const double span = match.captured(3).toDouble();
    std::printf("reference program: %s blocks, %.1f s of audio in %.1f s, %.1f s of them a break\n",
                qPrintable(match.captured(1)), audio->seconds(), span, switchDelay);
    // The break itself has no audio on air; of the rest, at most the queue's
    // bound (a second) may be lost.
    EXPECT_GT(audio->seconds(), span - switchDelay - 1.0) << "no more than the bound lost";
    EXPECT_NEAR(MaxToneLevelDb(*audio, kProgrammeHz, 0.5, 3.0), -6.0, 1.0);
    EXPECT_NEAR(MaxToneLevelDb(*audio, kBackupHz, audio->seconds() - 3.0, audio->seconds() - 0.5),
                -6.0, 1.0);
}

}  // namespace
}  // namespace qvm::test
