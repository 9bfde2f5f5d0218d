// The real player against what months of unattended running bring: a dead
// name server, a hand-edited settings file, hostile servers.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <chrono>
#include <cmath>
#include <thread>

#include "e2e/E2eSupport.h"
#include "e2e/PlayerProcess.h"
#include "support/PulseSink.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;

constexpr double kProgrammeHz = 440.0;
constexpr double kBackupHz = 660.0;
constexpr double kLongTone = 3600.0;
constexpr double kSwitchTolerance = 0.3;

class HardeningE2e : public ::testing::Test {
  protected:
    void SetUp() override { QVM_E2E_SKIP_UNDER_TSAN(); }
    void TearDown() override {
        if (player.running()) {
            EXPECT_TRUE(player.terminate(10s));
        }
    }

    TempDir dir;
    PlayerProcess player{dir.path()};
};

// A name server that never answers, met behind a redirect: the player still
// ends at once on SIGTERM, though the lookup it started never returns.
TEST_F(HardeningE2e, HangingNameServerHoldsNoShutdown) {
    StreamServer server;
    server.addRedirect("/redirect",
                       "http://dead-dns.invalid:" + std::to_string(server.port()) + "/a.mp3");
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/redirect"))};
    config.timeOut = 30.0;
    player.writeIni(PlayerIni(config));
    const QString mark = dir.file(QStringLiteral("lookups.txt"));
    player.setEnv(QStringLiteral("LD_PRELOAD"), QStringLiteral(QVM_HANGING_RESOLVER));
    player.setEnv(QStringLiteral("QVM_RESOLVER_MARK"), mark);
    // The shim is not built with the sanitizer's runtime first in line.
    player.setEnv(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(WaitUntil([&] { return !ReadLines(mark).isEmpty(); }, 30s))
        << "the player never asked the name server\n"
        << player.output().toStdString();
    EXPECT_EQ(ReadLines(mark).first(), QStringLiteral("dead-dns.invalid"));
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(player.terminate(1s));
    std::printf("ended %lld ms after SIGTERM while a lookup hung\n",
                static_cast<long long>(stopping.elapsed()));
}

// The settings file may ask for a studio delay far longer than the channel
// queues hold (the dialog offers up to 2000 ms): the silence switch must
// still come SilenceTime after the silence reaches the detector, which the
// delay, capped at 2000 ms, puts off.
TEST_F(HardeningE2e, LongStudioDelayDoesNotSlowTheSilenceSwitch) {
    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{kProgrammeHz, 5.0, 0.5}, Silence{kLongTone}}));
    server.addMount("/b.mp3", Mount({Tone{kBackupHz, kLongTone, 0.5}}));
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/a.mp3")),
                   QString::fromStdString(server.url("/b.mp3"))};
    config.delay = 10000;
    player.writeIni(PlayerIni(config));
    ASSERT_TRUE(player.start());
    const auto silentAt = WaitForChange(player, kProgrammeHz, 0, 0, 30s);
    ASSERT_TRUE(silentAt) << player.output().toStdString();
    const auto backupAt = WaitForChange(player, 0, kBackupHz, *silentAt, 20s);
    ASSERT_TRUE(backupAt) << "the backup never took the air";
    const double delay = *backupAt - *silentAt;
    RecordProperty("switch_delay_ms", static_cast<int>(delay * 1000));
    EXPECT_NEAR(delay, 2.0 + config.silenceTime, kSwitchTolerance);
}

// A settings file that exists but cannot be read: the player says so, runs
// without it, and leaves it as it was.
TEST_F(HardeningE2e, UnreadableSettingsFileIsToldAndKept) {
    const QByteArray station =
        "[Setting]\nDevice=Null output\nSourceMode=1\n[Channels]\nURL1=http://radio.example/\n; " +
        QByteArray(2 * 1024 * 1024, 'x') + "\n";
    QFile ini(dir.file(QStringLiteral("QVMirelta.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ASSERT_EQ(ini.write(station), station.size());
    ini.close();
    const QByteArray before = QCryptographicHash::hash(station, QCryptographicHash::Sha1);

    ASSERT_TRUE(player.start());
    EXPECT_TRUE(
        WaitUntil([&] { return player.output().contains(QStringLiteral("cannot be read")); }, 10s))
        << player.output().toStdString();
    EXPECT_TRUE(player.output().contains(dir.file(QStringLiteral("QVMirelta.ini"))));
    // It runs on, with default settings (waiting for a device named ""), and
    // has its signal handlers in place soon after its start.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(player.running());
    EXPECT_TRUE(player.terminate(10s));
    QFile after(dir.file(QStringLiteral("QVMirelta.ini")));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(after.readAll(), QCryptographicHash::Sha1), before);
}

// A hand-edited settings file that skips a channel number: the channel after
// the gap is loaded as the next one and takes the air when the programme
// falls silent, and the station is told so on standard error (the box of a
// headless player) and in the event log.
TEST_F(HardeningE2e, AGapInTheChannelNumbersIsClosedAndTold) {
    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{kProgrammeHz, 3.0, 0.5}, Silence{kLongTone}}));
    server.addMount("/c.mp3", Mount({Tone{kBackupHz, kLongTone, 0.5}}));
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/a.mp3")),
                   QString::fromStdString(server.url("/c.mp3"))};
    QString ini = PlayerIni(config);
    for (const char* key : {"URL", "Always", "Amp"}) {
        const QString from = QString::fromLatin1(key) + QStringLiteral("2=");
        ASSERT_EQ(ini.count(from), 1) << key;
        ini.replace(from, QString::fromLatin1(key) + QStringLiteral("3="));
    }
    player.writeIni(ini);
    ASSERT_TRUE(player.start());

    const auto silentAt = WaitForChange(player, kProgrammeHz, 0, 0, 30s);
    ASSERT_TRUE(silentAt) << player.output().toStdString();
    EXPECT_TRUE(WaitForChange(player, 0, kBackupHz, *silentAt, 20s))
        << "the channel after the gap never took the air\n"
        << player.output().toStdString();
    const QString told = QStringLiteral(
        "The channel numbers in the settings file have a gap (a missing or empty URL). No "
        "channel is left out: the channels after the gap have moved up with their settings, and "
        "the next save writes them under their new numbers.");
    const QString path = dir.file(QStringLiteral("QVMirelta.ini"));
    EXPECT_TRUE(
        player.output().contains(told + QLatin1Char('\n') + path + QStringLiteral("\nURL3 → 2\n")))
        << player.output().toStdString();
    EXPECT_TRUE(ReadLogLines(dir.path())
                    .contains(told + QLatin1Char(' ') + path + QStringLiteral(": URL3 → 2")))
        << ReadLogLines(dir.path()).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(player.terminate(10s));
}

// The real player on a headless PulseAudio's PortAudio device: the server
// dies while it plays, and comes back. The player says so where the device
// is shown (its log here, as the window is offscreen) within a second, opens
// the same device again by itself, and the tone is heard on the sink again;
// the channel keeps its connection all along.
TEST_F(HardeningE2e, SoundServerDiesAndComesBackWhileThePlayerPlays) {
    PulseSink pulse;
    std::string why;
    if (!pulse.start(why)) {
        GTEST_SKIP() << why;
    }
    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{kProgrammeHz, kLongTone, 0.5}}));
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/a.mp3"))};
    QString ini = PlayerIni(config);
    ini.replace(QStringLiteral("Device=Null output"), QStringLiteral("Device=pulse"));
    player.writeIni(ini);
    ASSERT_TRUE(player.start());
    const auto toneOnSink = [&](const QString& name) {
        EXPECT_TRUE(pulse.record(pulse.file(name)));
        std::this_thread::sleep_for(3s);
        pulse.stopRecording();
        const auto wav = ReadWav(pulse.file(name).toStdString());
        if (!wav) {
            return false;
        }
        int loud = 0;
        for (const WindowStats& w : AnalyseWindows(*wav, 0.2, 0)) {
            loud += std::abs(w.frequency - kProgrammeHz) < 5.0 && w.peakDb > -9.0 ? 1 : 0;
        }
        return loud >= 2;
    };
    ASSERT_TRUE(WaitUntil([&] { return toneOnSink(QStringLiteral("before.wav")); }, 30s))
        << "the tone never reached the sink\n"
        << player.output().toStdString();
    const QString lost = QStringLiteral("pulse: lost, waiting for it");
    const QString back = QStringLiteral("pulse: back");
    EXPECT_FALSE(ReadLogLines(dir.path()).contains(lost))
        << "lost before the server died:\n"
        << ReadLogLines(dir.path()).join(QLatin1Char('\n')).toStdString();

    QElapsedTimer noticed;
    noticed.start();
    ASSERT_TRUE(pulse.killServer());
    ASSERT_TRUE(WaitUntil([&] { return ReadLogLines(dir.path()).contains(lost); }, 10s))
        << ReadLogLines(dir.path()).join(QLatin1Char('\n')).toStdString();
    const qint64 noticedMs = noticed.elapsed();
    EXPECT_LT(noticedMs, 1000) << "noticed within a second of the server's death";
    ASSERT_TRUE(pulse.waitServerGone());
    ASSERT_TRUE(pulse.startServer(why)) << why;
    EXPECT_TRUE(WaitUntil([&] { return ReadLogLines(dir.path()).contains(back); }, 20s));
    EXPECT_TRUE(toneOnSink(QStringLiteral("after.wav"))) << "the tone did not come back";
    EXPECT_TRUE(player.running());
    EXPECT_EQ(server.connectionCount("/a.mp3"), 1) << "the channel reconnected meanwhile";
    std::printf("loss logged %lld ms after the server was killed\n",
                static_cast<long long>(noticedMs));
}

// Resident memory of a process in MB, from /proc.
double RssMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
}

// The programme's server turns hostile: a WAV stream that declares 1 Hz, or
// valid MP3 that turns into random bytes sent as fast as the socket takes
// them. The player refuses the one and gives up on the other with their error
// texts in the log, the healthy backup takes the air and keeps it, and what
// the hostile server costs stays bounded: memory flat, no flood swallowed.
TEST_F(HardeningE2e, HostileProgrammeHandsTheAirToTheHealthyBackup) {
    const struct {
        const char* name;
        const char* path;
        QString logged;
    } cases[] = {
        {"1 Hz WAV", "/programme.wav", QStringLiteral("Ch 1: Code 6. Unsupported sample format")},
        {"junk after a valid start", "/programme.mp3",
         QStringLiteral("Ch 1: Code 41. Server down or unsupported file format")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        PlayerProcess hostilePlayer(caseDir.path());
        StreamServer server;
        server.addFile("/programme.wav", PcmWavBytes(1, 8 << 20), "audio/wav");
        server.addMount("/programme.mp3",
                        Mount({Tone{kProgrammeHz, 3.0, 0.5}, Garbage{std::size_t{1} << 40}}));
        server.addMount("/backup.mp3", Mount({Tone{kBackupHz, kLongTone, 0.5}}));
        PlayerConfig config;
        config.urls = {QString::fromStdString(server.url(c.path)),
                       QString::fromStdString(server.url("/backup.mp3"))};
        config.breakTime = 2.0;
        // The programme would have to play this long to be trusted again.
        config.connectTime = 30.0;
        hostilePlayer.writeIni(PlayerIni(config));
        ASSERT_TRUE(hostilePlayer.start());
        ASSERT_TRUE(hostilePlayer.waitForCapture(
            [](const WavData& wav) { return wav.seconds() > 3.0; }, 30s));
        // Measured from when the player has settled in.
        const double rssAtStart = RssMb(hostilePlayer.pid());
        // The backup on air and staying there: every second its tone at its
        // level (amplitude 0.5: -9 dB RMS).
        const auto onAir = [](const WavData& wav, double from, double to) {
            const std::vector<WindowStats> windows = AnalyseWindows(wav, 1.0);
            bool any = false;
            for (const WindowStats& w : windows) {
                if (w.start + 1.0 <= from || w.start >= to) {
                    continue;
                }
                any = true;
                if (std::abs(w.frequency - kBackupHz) > 5.0 || w.rmsDb < -11.0) {
                    return false;
                }
            }
            return any;
        };
        const auto backup = hostilePlayer.waitForCapture(
            [&](const WavData& wav) {
                return wav.seconds() > 4.0 && onAir(wav, wav.seconds() - 3.0, wav.seconds() - 1.0);
            },
            60s);
        ASSERT_TRUE(backup && onAir(*backup, backup->seconds() - 3.0, backup->seconds() - 1.0))
            << "the backup never took the air\n"
            << hostilePlayer.output().toStdString();
        const double tookAir = backup->seconds();
        const auto later = hostilePlayer.waitForCapture(
            [&](const WavData& wav) { return wav.seconds() > tookAir + 10.0; }, 20s);
        ASSERT_TRUE(later);
        EXPECT_TRUE(onAir(*later, tookAir - 1.0, later->seconds() - 1.0)) << [&] {
            std::string heard = "the backup lost the air again; 1 s windows:";
            for (const WindowStats& w : AnalyseWindows(*later, 1.0)) {
                heard += " " + std::to_string(static_cast<int>(w.frequency)) + " Hz/" +
                         std::to_string(static_cast<int>(w.rmsDb)) + " dB";
            }
            return heard;
        }();
        const double rssAtEnd = RssMb(hostilePlayer.pid());
#if !defined(__SANITIZE_ADDRESS__)  // its quarantine keeps freed memory resident
        EXPECT_LT(rssAtEnd - rssAtStart, 20.0) << rssAtStart << " MB -> " << rssAtEnd << " MB";
#endif
        std::uint64_t swallowed = 0;
        for (const ConnectionRecord& r : server.connections(c.path)) {
            swallowed += r.bodyBytes;
        }
        EXPECT_LT(swallowed, std::uint64_t{200} << 20) << "bytes the hostile server got rid of";
        const QStringList log = ReadLogLines(caseDir.path());
        EXPECT_GE(log.count(c.logged), 1) << log.join(QLatin1Char('\n')).toStdString();
        RecordProperty(std::string(c.name) + " switch_s", static_cast<int>(tookAir));
        std::printf(
            "%s: backup on air by %.1f s of the capture, %.1f MB taken from the hostile "
            "server, RSS %.0f -> %.0f MB\n",
            c.name, tookAir, static_cast<double>(swallowed) / (1 << 20), rssAtStart, rssAtEnd);
        EXPECT_TRUE(hostilePlayer.terminate(10s));
    }
}

}  // namespace
}  // namespace qvm::test
