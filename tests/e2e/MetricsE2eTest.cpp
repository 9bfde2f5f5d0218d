// The real player's metrics as Prometheus reads them: channels in every
// state at once, scraped over a real socket and checked by promtool.
#include <gtest/gtest.h>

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
    QByteArray text;
    const bool allStates = WaitUntil(
        [&] {
            text = Scrape(config.httpPort).value_or(QByteArray());
            return States(text) == wanted &&
                   text.contains("qvm_channel_silent{channel=\"2\",url=\"" +
                                 QByteArray::fromStdString(server.url("/silent.mp3")) + "\"} 1\n");
        },
        30s);
    ASSERT_TRUE(allStates) << text.constData() << "\n" << player.output().toStdString();
    EXPECT_TRUE(text.contains("qvm_on_air_channel 1\n"));
    EXPECT_TRUE(text.contains("qvm_air_audible 1\n"));
    EXPECT_TRUE(text.contains("qvm_channel_errors_total{channel=\"3\","))
        << "the refused connection is counted by its code";
    EXPECT_TRUE(text.contains("process_resident_memory_bytes "));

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

}  // namespace
}  // namespace qvm::test
