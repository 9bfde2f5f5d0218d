// The real player under the descriptor limit a service manager gives it,
// while a program floods its studio link.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/LocalHardeningE2e.h"
#include "support/DescriptorLimit.h"
#include "support/StreamServer.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;

constexpr double kProgrammeHz = kLocalProgrammeHz;
constexpr double kBackupHz = kLocalBackupHz;

// CPU seconds (user and system) the process has used so far.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1.0;
    }
    const QByteArray text = stat.readAll();
    // After the command name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1.0;
    }
    return (fields[11].toDouble() + fields[12].toDouble()) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The share of one core the process used over `span`.
double CoreShare(qint64 pid, std::chrono::milliseconds span) {
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(span);
    return (CpuSeconds(pid) - before) / (static_cast<double>(span.count()) / 1000.0);
}

// The soft and hard limits on open files /proc shows for the process.
std::pair<QString, QString> FileLimits(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files")) {
            const QStringList parts =
                QString::fromLatin1(line.mid(14)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() >= 2) {
                return {parts[0], parts[1]};
            }
        }
    }
    return {};
}

// Many connections to a link socket held open, as a program gone wrong (or
// one that means harm) would hold them.
class LinkFlood {
  public:
    // Connects up to `count` times within `bound`; a full backlog is waited out.
    LinkFlood(const QString& socketPath, int count, std::chrono::milliseconds bound) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, QFile::encodeName(socketPath).constData(),
                     sizeof addr.sun_path - 1);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (static_cast<int>(m_fds.size()) < count &&
               std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                break;
            }
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                m_fds.push_back(fd);
                continue;
            }
            ::close(fd);
            std::this_thread::sleep_for(1ms);  // the backlog is full
        }
    }
    ~LinkFlood() { stop(); }
    int held() const { return static_cast<int>(m_fds.size()); }
    void stop() {
        for (const int fd : m_fds) {
            ::close(fd);
        }
        m_fds.clear();
    }

  private:
    std::vector<int> m_fds;
};

// Under systemd's 1024 descriptors, a program floods the studio link with
// thousands of connections and holds them while the programme's connection
// drops twice. The player serves the programme and the backup through it,
// does not spin, and another studio program is served during the flood and
// after it.
TEST_F(LocalHardeningE2e, AFloodedStudioLinkUnderTheDescriptorLimitKeepsThePlayerOnAir) {
    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{kProgrammeHz, kForever, 0.5}}));
    server.addMount("/b.mp3", Mount({Tone{kBackupHz, kForever, 0.5}}));
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/a.mp3")),
                   QString::fromStdString(server.url("/b.mp3"))};
    player.writeIni(interactive(config));
    player.setFileLimit(1024, 1024);
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(WaitForChange(player, 0.0, kProgrammeHz, 0.0, 30s))
        << player.output().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !linkSocket().isEmpty(); }, 10s));
    const double calm = CoreShare(player.pid(), 3s);

    // The flood's own descriptors: as many as this process may have.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 3300) {
        GTEST_SKIP() << "this process may not open enough descriptors to flood the player";
    }
    const test::ScopedDescriptorLimit ownLimit(own.rlim_max);  // raised, and put back
    LinkFlood flood(linkSocket(), 3000, 15s);
    std::printf("flood: %d connections held\n", flood.held());
    EXPECT_GE(flood.held(), 1000) << "as many as the player may open";

    // The programme's server goes away for a while: the backup takes the air,
    // the programme tries again and again (new sockets, a new thread each
    // time) and takes the air back once its server is there again.
    double from = player.capture()->seconds();
    for (int drop = 0; drop < 2; ++drop) {
        SCOPED_TRACE(drop);
        server.remove("/a.mp3");
        server.kick("/a.mp3");
        const auto backup = WaitForChange(player, kProgrammeHz, kBackupHz, from, 20s);
        std::this_thread::sleep_for(3s);
        server.addMount("/a.mp3", Mount({Tone{kProgrammeHz, kForever, 0.5}}));
        const auto back =
            backup ? WaitForChange(player, kBackupHz, kProgrammeHz, *backup, 30s) : std::nullopt;
        if (!backup || !back) {
            ADD_FAILURE() << (backup ? "the programme did not come back"
                                     : "the backup did not take the air")
                          << "\n"
                          << player.output().toStdString();
            break;
        }
        from = *back;
    }
    ASSERT_TRUE(player.running()) << player.output().toStdString();

    const double flooded = CoreShare(player.pid(), 3s);
    std::printf("CPU: %.1f %% of a core before the flood, %.1f %% during it\n", calm * 100.0,
                flooded * 100.0);
    RecordProperty("cpu_calm_percent", static_cast<int>(calm * 100.0));
    RecordProperty("cpu_flooded_percent", static_cast<int>(flooded * 100.0));
    EXPECT_LT(flooded - calm, 0.25) << "the player's main loop spins";

    EXPECT_TRUE(runStudio(studioEnvironment(), {QStringLiteral("--seconds"), QStringLiteral("1"),
                                                QStringLiteral("identify")})
                    .contains(QStringLiteral("sent 32767 32767, reply 7")))
        << "another studio program is served during the flood";
    flood.stop();
    const QString after =
        runStudio(studioEnvironment(),
                  {QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("identify")});
    EXPECT_TRUE(after.contains(QStringLiteral("sent 32767 32767, reply 7"))) << after.toStdString();
    EXPECT_FALSE(player.output().contains(QStringLiteral("Too many open files")))
        << player.output().toStdString();
    EXPECT_TRUE(player.terminate(10s));
}

// The soft limit on descriptors is a guard for select(), which the player
// does not use: it takes what the hard limit allows.
TEST_F(LocalHardeningE2e, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    player.writeIni(PlayerIni(PlayerConfig{}));
    player.setFileLimit(1024, 4096);
    ASSERT_TRUE(player.start());
    EXPECT_TRUE(
        WaitUntil([&] { return FileLimits(player.pid()).first == QLatin1String("4096"); }, 10s))
        << FileLimits(player.pid()).first.toStdString();
    EXPECT_EQ(FileLimits(player.pid()).second, QStringLiteral("4096"));
    // Up and running (and able to end cleanly) under it.
    EXPECT_TRUE(player.waitForCapture([](const WavData& wav) { return wav.seconds() >= 0.5; }, 30s))
        << player.output().toStdString();
}

}  // namespace
}  // namespace qvm::test
