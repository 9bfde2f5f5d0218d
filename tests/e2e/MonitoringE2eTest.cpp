// The real player watched by a real Prometheus: two players on real streams,
// scraped every second through their remote controls' /metrics, with the
// alert rules the project ships. What Prometheus's own API reports is what a
// station's monitoring would see.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "e2e/E2eSupport.h"
#include "e2e/PlayerProcess.h"
#include "support/ChildProcess.h"
#include "support/RawHttpClient.h"
#include "support/SocketIo.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString kPrometheus = QStringLiteral("/usr/bin/prometheus");
// The rules' hold times, shortened so that a held condition fires within
// seconds; their expressions stay as shipped.
const QString kShortHold = QStringLiteral("2s");
// Player A's programme sounds this long from the start of its stream, then
// falls silent for good. Its first 2 s come at once (the server's burst), so
// it is on air about 11 s: time for Prometheus to scrape it on the programme
// before the switch even on a loaded machine (a scrape a second).
constexpr double kProgrammeSeconds = 13.0;
// Bounds on waiting; only failures wait this long. Prometheus answers within
// seconds of its start, and begins to scrape about 5 s later (it applies its
// targets on a 5 s tick).
constexpr auto kPrometheusStartBound = 60s;
constexpr auto kFirstScrapeBound = 30s;
constexpr auto kAlertBound = 60s;

// Seconds since `since`, for the timings printed.
double SecondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A Prometheus server of the test's own in a temporary folder, on a port of
// 127.0.0.1, asked through its HTTP API. Killed with the object, and with
// the test process should it die.
class PrometheusServer {
  public:
    PrometheusServer() = default;
    ~PrometheusServer() { stop(); }
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    int port() const { return m_port; }

    bool start(const QString& config) {
        m_dir.write(QStringLiteral("prometheus.yml"), config.toUtf8());
        m_process.setStandardOutputFile(m_dir.file(QStringLiteral("prometheus.log")));
        m_process.setStandardErrorFile(m_dir.file(QStringLiteral("prometheus.log")));
        m_process.setWorkingDirectory(m_dir.path());
        EndWithParent(m_process);
        m_process.start(
            kPrometheus,
            {QStringLiteral("--config.file=") + m_dir.file(QStringLiteral("prometheus.yml")),
             QStringLiteral("--storage.tsdb.path=") + m_dir.file(QStringLiteral("data")),
             QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port)});
        return m_process.waitForStarted(10000);
    }
    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // A file beside the configuration (the rule file it names).
    void write(const QString& name, const QByteArray& content) const { m_dir.write(name, content); }
    std::string log() const { return OutputTail(m_dir.read(QStringLiteral("prometheus.log")), 30); }

    // The status and body of a GET; none when nothing answered. HTTP/1.0, so
    // that the answer is neither chunked nor kept alive.
    std::optional<std::pair<int, QByteArray>> get(const QString& target) const {
        const auto answer =
            HttpExchange(static_cast<std::uint16_t>(m_port),
                         "GET " + target.toStdString() +
                             " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n\r\n");
        if (!answer || answer->size() < 12) {
            return std::nullopt;
        }
        return std::pair{std::stoi(answer->substr(9, 3)),
                         QByteArray::fromStdString(HttpBody(*answer))};
    }
    bool ready() const {
        const auto answer = get(QStringLiteral("/-/ready"));
        return answer && answer->first == 200;
    }
    // The `data` member of an API answer (an empty one when it failed).
    QJsonValue api(const QString& target) const {
        const auto answer = get(target);
        if (!answer || answer->first != 200) {
            return {};
        }
        return QJsonDocument::fromJson(answer->second).object().value(QStringLiteral("data"));
    }
    // An instant vector: instance → value.
    std::map<QString, double> query(const QString& expression) const {
        std::map<QString, double> values;
        const QJsonArray result = api(QStringLiteral("/api/v1/query?query=") +
                                      QString::fromLatin1(QUrl::toPercentEncoding(expression)))
                                      .toObject()
                                      .value(QStringLiteral("result"))
                                      .toArray();
        for (const QJsonValue& sample : result) {
            const QJsonObject s = sample.toObject();
            values[s.value(QStringLiteral("metric"))
                       .toObject()
                       .value(QStringLiteral("instance"))
                       .toString()] =
                s.value(QStringLiteral("value")).toArray().at(1).toString().toDouble();
        }
        return values;
    }
    // The active alerts (pending and firing), each with its labels,
    // annotations and state.
    QJsonArray alerts() const {
        return api(QStringLiteral("/api/v1/alerts"))
            .toObject()
            .value(QStringLiteral("alerts"))
            .toArray();
    }

  private:
    TempDir m_dir;
    QProcess m_process;
    int m_port = io::FreeLoopbackPort();
};

// The firing alert `name` for `instance` (and channel, when given), if any.
std::optional<QJsonObject> Firing(const QJsonArray& alerts, const QString& name,
                                  const QString& instance, const QString& channel = {}) {
    for (const QJsonValue& value : alerts) {
        const QJsonObject alert = value.toObject();
        const QJsonObject labels = alert.value(QStringLiteral("labels")).toObject();
        if (labels.value(QStringLiteral("alertname")).toString() == name &&
            labels.value(QStringLiteral("instance")).toString() == instance &&
            (channel.isEmpty() || labels.value(QStringLiteral("channel")).toString() == channel) &&
            alert.value(QStringLiteral("state")).toString() == QStringLiteral("firing")) {
            return alert;
        }
    }
    return std::nullopt;
}

// The names of the alerts firing for `instance`.
QStringList FiringFor(const QJsonArray& alerts, const QString& instance) {
    QStringList names;
    for (const QJsonValue& value : alerts) {
        const QJsonObject alert = value.toObject();
        const QJsonObject labels = alert.value(QStringLiteral("labels")).toObject();
        if (labels.value(QStringLiteral("instance")).toString() == instance &&
            alert.value(QStringLiteral("state")).toString() == QStringLiteral("firing")) {
            names << labels.value(QStringLiteral("alertname")).toString();
        }
    }
    return names;
}

QString Annotation(const QJsonObject& alert, const QString& name) {
    return alert.value(QStringLiteral("annotations")).toObject().value(name).toString();
}

class MonitoringE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        QVM_E2E_SKIP_UNDER_TSAN();
        if (!QFileInfo::exists(kPrometheus)) {
            GTEST_SKIP() << "prometheus is not installed";
        }
    }
    void TearDown() override {
        prometheus.stop();
        for (PlayerProcess* player : {&playerA, &playerB}) {
            if (player->running()) {
                EXPECT_TRUE(player->terminate(10s));
            }
        }
    }

    // The shipped rule file with every `for:` shortened.
    struct Rules {
        QByteArray text;
        int alerts = 0;
        int holds = 0;  // hold times shortened: one per alert
    };
    static Rules ShortenedRules() {
        QFile file(qEnvironmentVariable("QVM_SOURCE_DIR") +
                   QStringLiteral("/dist/prometheus/qvmirelta-rules.yml"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QString text = QString::fromUtf8(file.readAll());
        Rules rules;
        rules.alerts = static_cast<int>(text.count(QRegularExpression(
            QStringLiteral("^\\s*- alert: "), QRegularExpression::MultilineOption)));
        const QRegularExpression hold(QStringLiteral("^(\\s*for: )\\S+$"),
                                      QRegularExpression::MultilineOption);
        rules.holds = static_cast<int>(text.count(hold));
        text.replace(hold, QStringLiteral("\\1") + kShortHold);
        rules.text = text.toUtf8();
        return rules;
    }

    std::string state() const {
        return "\nalerts: " +
               QJsonDocument(prometheus.alerts()).toJson(QJsonDocument::Compact).toStdString() +
               "\nprometheus: " + prometheus.log() +
               "\nplayer A: " + playerA.output().toStdString() +
               "\nplayer B: " + playerB.output().toStdString();
    }

    PrometheusServer prometheus;
    TempDir dirA;
    TempDir dirB;
    PlayerProcess playerA{dirA.path()};
    PlayerProcess playerB{dirB.path()};
};

// Player A (with credentials) loses its programme to silence and runs on its
// backup; player B (without) plays on; a third target has no player at all.
// Prometheus sees both players up, A's silence switch counted, and the
// shipped rules fire for A and the missing player, and not for B.
TEST_F(MonitoringE2e, PrometheusSeesTheSwitchAndTheShippedRulesFire) {
    const auto began = Clock::now();
    const Rules rules = ShortenedRules();
    ASSERT_FALSE(rules.text.isEmpty()) << "cannot read dist/prometheus/qvmirelta-rules.yml";
    ASSERT_GT(rules.alerts, 0);
    ASSERT_EQ(rules.holds, rules.alerts) << "every alert has one hold time";

    const int portA = io::FreeLoopbackPort();
    const int portB = io::FreeLoopbackPort();
    const RefusingPort nobody;
    const QString instanceA = QStringLiteral("127.0.0.1:%1").arg(portA);
    const QString instanceB = QStringLiteral("127.0.0.1:%1").arg(portB);
    const QString instanceGone = QStringLiteral("127.0.0.1:%1").arg(nobody.port());
    // One job for the fleet, as the rules expect: the players with
    // credentials are scraped by a second scrape configuration whose job
    // label is set back to the fleet's.
    prometheus.write(QStringLiteral("qvmirelta-rules.yml"), rules.text);
    ASSERT_TRUE(prometheus.start(
        QStringLiteral("global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
                       "rule_files: [qvmirelta-rules.yml]\n"
                       "scrape_configs:\n"
                       "  - job_name: qvmirelta\n"
                       "    static_configs: [{targets: ['%1', '%2']}]\n"
                       "  - job_name: qvmirelta-credentials\n"
                       "    basic_auth: {username: studio, password: geheim}\n"
                       "    static_configs: [{targets: ['%3']}]\n"
                       "    relabel_configs: [{target_label: job, replacement: qvmirelta}]\n")
            .arg(instanceB, instanceGone, instanceA)));
    ASSERT_TRUE(WaitUntil([&] { return prometheus.ready(); }, kPrometheusStartBound))
        << "Prometheus did not answer" << prometheus.log();
    // The players start once Prometheus scrapes, so that it sees them from
    // their first second.
    ASSERT_TRUE(
        WaitUntil([&] { return prometheus.query(QStringLiteral("up")).contains(instanceGone); },
                  kPrometheusStartBound))
        << "Prometheus did not begin to scrape" << prometheus.log();
    const double readyAfter = SecondsSince(began);

    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{440.0, kProgrammeSeconds, 0.5}, Silence{kForever}}));
    server.addMount("/a-backup.mp3", Mount({Tone{660.0, kForever, 0.5}}));
    server.addMount("/b.mp3", Mount({Tone{550.0, kForever, 0.5}}));
    server.addMount("/b-backup.mp3", Mount({Tone{660.0, kForever, 0.5}}));
    const QString urlA = QString::fromStdString(server.url("/a.mp3"));
    const QString urlBackupA = QString::fromStdString(server.url("/a-backup.mp3"));
    PlayerConfig a;
    a.urls = {urlA, urlBackupA};
    a.silenceTime = 1.5;
    a.httpPort = portA;
    a.httpUser = QStringLiteral("studio");
    a.httpPass = QStringLiteral("geheim");
    PlayerConfig b;
    b.urls = {QString::fromStdString(server.url("/b.mp3")),
              QString::fromStdString(server.url("/b-backup.mp3"))};
    b.silenceTime = 1.5;
    b.httpPort = portB;
    playerA.writeIni(PlayerIni(a));
    playerB.writeIni(PlayerIni(b));
    const auto playersStarted = Clock::now();
    ASSERT_TRUE(playerA.start()) << playerA.output().toStdString();
    ASSERT_TRUE(playerB.start()) << playerB.output().toStdString();

    // Prometheus has A's programme on air and no switch counted before the
    // silence, so that the switch is a rise it saw, not a value it found.
    const QString beforeSwitch = QStringLiteral(
        "qvm_on_air_channel == 1 and on(instance) qvm_switches_total{reason=\"silence\"} == 0");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto onAir = prometheus.query(beforeSwitch);
            return onAir.contains(instanceA) && onAir.contains(instanceB);
        },
        kFirstScrapeBound))
        << "Prometheus never saw both programmes on air before a switch (a machine too slow for "
           "this test's timing would switch A first)"
        << state();
    const double scrapedAfter = SecondsSince(playersStarted);

    std::optional<QJsonObject> substitute;
    std::optional<QJsonObject> silent;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QJsonArray alerts = prometheus.alerts();
            substitute = Firing(alerts, QStringLiteral("QvmSubstituteOnAir"), instanceA);
            silent =
                Firing(alerts, QStringLiteral("QvmChannelSilent"), instanceA, QStringLiteral("1"));
            return substitute && silent &&
                   Firing(alerts, QStringLiteral("QvmPlayerDown"), instanceGone);
        },
        kAlertBound))
        << "the alerts for A's silence and the missing player did not fire" << state();
    const double firedAfter = SecondsSince(playersStarted);
    const auto silenceSent = server.lastConnection("/a.mp3");
    ASSERT_TRUE(silenceSent && silenceSent->timeline.size() >= 2);
    const double firedAfterSilence =
        std::chrono::duration<double>(Clock::now() - silenceSent->timeline[1].sentAt).count();

    // The alerts name the player, the channel and its stream.
    EXPECT_NE(Annotation(*substitute, QStringLiteral("description"))
                  .indexOf(QStringLiteral("channel 2 (%1) is on air").arg(urlBackupA)),
              -1)
        << Annotation(*substitute, QStringLiteral("description")).toStdString();
    EXPECT_NE(Annotation(*substitute, QStringLiteral("summary")).indexOf(instanceA), -1);
    EXPECT_EQ(silent->value(QStringLiteral("labels")).toObject().value(QStringLiteral("url")),
              urlA);

    const auto up = prometheus.query(QStringLiteral("up{job=\"qvmirelta\"}"));
    EXPECT_EQ(up,
              (std::map<QString, double>{{instanceA, 1.0}, {instanceB, 1.0}, {instanceGone, 0.0}}))
        << "A is scraped with its credentials, B without";
    const auto switches =
        prometheus.query(QStringLiteral("qvm_switches_total{reason=\"silence\"}"));
    EXPECT_EQ(switches, (std::map<QString, double>{{instanceA, 1.0}, {instanceB, 0.0}}));
    const auto rise =
        prometheus.query(QStringLiteral("increase(qvm_switches_total{reason=\"silence\"}[5m])"));
    ASSERT_TRUE(rise.contains(instanceA)) << state();
    EXPECT_GT(rise.at(instanceA), 0.5) << "Prometheus saw A's silence switch counted up";
    const auto onAir = prometheus.query(QStringLiteral("qvm_on_air_channel"));
    EXPECT_EQ(onAir, (std::map<QString, double>{{instanceA, 2.0}, {instanceB, 1.0}}));

    // A's backup is heard, so nothing-on-air stays quiet for it; B has
    // nothing to report at all.
    const QJsonArray alerts = prometheus.alerts();
    EXPECT_FALSE(Firing(alerts, QStringLiteral("QvmNothingOnAir"), instanceA)) << state();
    EXPECT_EQ(FiringFor(alerts, instanceB), QStringList()) << state();
    EXPECT_EQ(FiringFor(alerts, instanceGone), QStringList{QStringLiteral("QvmPlayerDown")});

    RecordProperty("alerts_after_silence_ms", static_cast<int>(firedAfterSilence * 1000));
    std::printf(
        "Prometheus scraping %.1f s after its start; both players scraped on their programmes "
        "%.1f s after they started, the alerts firing %.1f s after they started (%.1f s after "
        "A's silence was sent); %.1f s in all\n",
        readyAfter, scrapedAfter, firedAfter, firedAfterSilence, SecondsSince(began));
}

}  // namespace
}  // namespace qvm::test
