// The real player seen from afar: its metrics as Prometheus reads them, with
// channels in every state at once, scraped over a real socket and checked by
// promtool; its alerts as the example receiver takes them, signed.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <chrono>

#include "e2e/E2eSupport.h"
#include "e2e/PlayerProcess.h"
#include "support/RawHttpClient.h"
#include "support/SocketIo.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;

// The body of GET /metrics, or nothing.
std::optional<QByteArray> Scrape(int port) {
    const auto answer = HttpExchange(
        static_cast<std::uint16_t>(port),
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    if (!answer || answer->rfind("HTTP/1.1 200", 0) != 0) {
        return std::nullopt;
    }
    const std::size_t body = answer->find("\r\n\r\n");
    return QByteArray::fromStdString(answer->substr(body + 4));
}

// Channel number -> the state its qvm_channel_state series says (value 1).
QMap<int, QString> States(const QByteArray& text) {
    static const char* const pattern =
        R"re(^qvm_channel_state\{channel="(\d+)",url="[^"]*",state="(\w+)"\} 1$)re";
    static const QRegularExpression line(QString::fromLatin1(pattern),
                                         QRegularExpression::MultilineOption);
    QMap<int, QString> states;
    auto it = line.globalMatch(QString::fromUtf8(text));
    while (it.hasNext()) {
        const auto m = it.next();
        states[m.captured(1).toInt()] = m.captured(2);
    }
    return states;
}

TEST(MetricsE2e, EveryChannelStateAtOnceChecksOutWithPromtool) {
    QVM_E2E_SKIP_UNDER_TSAN();
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty()) {
        GTEST_SKIP() << "promtool is not installed (scripts/setup installs it)";
    }
    StreamServer server;
    server.addMount("/play.mp3", Mount({Tone{440.0, 3600.0, 0.5}}));
    server.addMount("/silent.mp3", Mount({Tone{660.0, 1.0, 0.5}, Silence{3600.0}}));
    server.addMount("/hang.mp3", Mount({Stall{kForever}}));
    // A little audio, then nothing: the ring never fills.
    server.addMount("/trickle.mp3", Mount({Tone{550.0, 0.3, 0.5}, Stall{kForever}}));
    const int closedPort = io::FreeLoopbackPort();
    TempDir dir;
    PlayerProcess player{dir.path()};
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/play.mp3")),
                   QString::fromStdString(server.url("/silent.mp3")),
                   QStringLiteral("http://127.0.0.1:%1/refused.mp3").arg(closedPort),
                   QString::fromStdString(server.url("/hang.mp3")),
                   QString::fromStdString(server.url("/trickle.mp3")),
                   QString::fromStdString(server.url("/play.mp3"))};
    config.always = {true, true, true, true, true, false};
    // Neither the attempt that hangs nor the buffer that never fills is
    // given up on while the test looks.
    config.timeOut = 60.0;
    config.connectTime = 60.0;
    config.httpPort = io::FreeLoopbackPort();
    player.writeIni(PlayerIni(config));
    ASSERT_TRUE(player.start());

    const QMap<int, QString> wanted{{1, QStringLiteral("play")},   {2, QStringLiteral("play")},
                                    {3, QStringLiteral("error")},  {4, QStringLiteral("connect")},
                                    {5, QStringLiteral("buffer")}, {6, QStringLiteral("stop")}};
    // The silent channel's 3 s of silence: at the floor, never -inf.
    const QRegularExpression silentLoudness(
        QStringLiteral(R"(\nqvm_channel_loudness_short_term_lufs\{channel="2",[^}]*\} -70\n)"));
    QByteArray text;
    const bool allStates = WaitUntil(
        [&] {
            text = Scrape(config.httpPort).value_or(QByteArray());
            return States(text) == wanted &&
                   text.contains("qvm_channel_silent{channel=\"2\",url=\"" +
                                 QByteArray::fromStdString(server.url("/silent.mp3")) +
                                 "\"} 1\n") &&
                   text.contains("qvm_channel_true_peak_dbtp{channel=\"1\",") &&
                   QString::fromUtf8(text).contains(silentLoudness);
        },
        30s);
    ASSERT_TRUE(allStates) << text.constData() << "\n" << player.output().toStdString();
    EXPECT_TRUE(text.contains("qvm_on_air_channel 1\n"));
    EXPECT_TRUE(text.contains("qvm_air_audible 1\n"));
    EXPECT_TRUE(text.contains("qvm_channel_errors_total{channel=\"3\","))
        << "the refused connection is counted by its code";
    EXPECT_TRUE(text.contains("process_resident_memory_bytes "));
    // Loudness for the two channels that play, heard or not, and for no
    // other; the true peak for the one on air only.
    const QString metrics = QString::fromUtf8(text);
    EXPECT_EQ(metrics.count(QRegularExpression(
                  QStringLiteral(R"(^qvm_channel_loudness_momentary_lufs\{channel="[12]",)"),
                  QRegularExpression::MultilineOption)),
              2);
    EXPECT_EQ(metrics.count(QRegularExpression(QStringLiteral("^qvm_channel_loudness_"),
                                               QRegularExpression::MultilineOption)),
              6);
    EXPECT_EQ(metrics.count(QRegularExpression(QStringLiteral("^qvm_channel_true_peak_dbtp\\{"),
                                               QRegularExpression::MultilineOption)),
              1);

    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(check.waitForStarted());
    check.write(text);
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
    EXPECT_TRUE(player.terminate(10s));
}

// The example receiver of the docs takes the real player's alerts and checks
// their signatures: the start, a substitute taking the air from the silent
// programme, and the stop. The API lists the change of the air among its
// events, and the metrics count what was delivered.
TEST(MetricsE2e, AlertsReachTheExampleReceiverSigned) {
    QVM_E2E_SKIP_UNDER_TSAN();
    TempDir dir;
    const QString secretFile = dir.file(QStringLiteral("secret"));
    QFile secret(secretFile);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("k3y-of-the-station\n");
    secret.close();
    const int receiverPort = io::FreeLoopbackPort();
    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::MergedChannels);
    receiver.start(QStringLiteral("python3"),
                   {qEnvironmentVariable("QVM_SOURCE_DIR") +
                        QStringLiteral("/docs/examples/alert_receiver.py"),
                    QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                    QString::number(receiverPort), QStringLiteral("--secret-file"), secretFile});
    ASSERT_TRUE(receiver.waitForStarted());
    QString heard;
    const auto hears = [&](const char* piece) {
        return WaitUntil(
            [&] {
                receiver.waitForReadyRead(50);  // QProcess reads only while waited on
                heard += QString::fromUtf8(receiver.readAll());
                return heard.contains(QLatin1String(piece));
            },
            30s);
    };
    ASSERT_TRUE(hears("listening on")) << heard.toStdString();

    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{440.0, 3.0, 0.5}, Silence{3600.0}}));
    server.addMount("/b.mp3", Mount({Tone{660.0, 3600.0, 0.5}}));
    TempDir playerDir;
    PlayerProcess player{playerDir.path()};
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/a.mp3")),
                   QString::fromStdString(server.url("/b.mp3"))};
    config.httpPort = io::FreeLoopbackPort();
    QString ini = PlayerIni(config);
    ini.replace(QStringLiteral("[Channels]"),
                QStringLiteral("AlertURL=http://127.0.0.1:%1/hook\nAlertSecret=k3y-of-the-station\n"
                               "[Channels]")
                    .arg(receiverPort));
    player.writeIni(ini);
    ASSERT_TRUE(player.start());

    EXPECT_TRUE(hears("[started]")) << heard.toStdString() << player.output().toStdString();
    EXPECT_TRUE(hears("[substitute_on_air] Channel 2 took the air from channel 1 (silence)"))
        << heard.toStdString();
    const auto events = HttpExchange(static_cast<std::uint16_t>(config.httpPort),
                                     "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(events);
    EXPECT_NE(events->find(R"("kind":"substitute_on_air")"), std::string::npos) << *events;
    const QByteArray metrics = Scrape(config.httpPort).value_or(QByteArray());
    EXPECT_TRUE(metrics.contains("qvm_switches_total{reason=\"silence\"} 1\n"))
        << metrics.constData();
    EXPECT_FALSE(metrics.contains("qvm_alerts_delivered_total 0\n")) << metrics.constData();
    EXPECT_TRUE(metrics.contains("qvm_alerts_dropped_total 0\n")) << metrics.constData();

    EXPECT_TRUE(player.terminate(10s));
    EXPECT_TRUE(hears("[stopping]")) << heard.toStdString();
    EXPECT_FALSE(heard.contains(QLatin1String("signature does not match")));
    receiver.kill();
    receiver.waitForFinished();
}

}  // namespace
}  // namespace qvm::test
