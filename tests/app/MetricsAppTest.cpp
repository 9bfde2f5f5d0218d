// The monitoring counters of the whole player, as a scraper reads them from
// GET /metrics on a real socket while real things happen to the player: a
// broken link to a stream, the sound server dying and coming back, and the
// settings re-read through the dialog. A Prometheus counter that falls (or
// vanishes) is taken for a restart of the player and spoils every rate and
// increase() over it, so every series named *_total must hold or grow from
// one scrape to the next, and the counter the event is about must move.
#include "app/PlayerApp.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDriving.h"
#include "e2e/E2eSupport.h"
#include "lang/Language.h"
#include "support/PulseSink.h"
#include "support/RawHttpClient.h"
#include "support/SocketIo.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"
#include "ui/SettingsDialog.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;

// Each sample of a scrape by its series, the name and labels as served
// (`name{labels}`, or the bare name), to its value.
using Series = std::map<std::string, double>;

// The metric name of a series key.
std::string NameOf(const std::string& key) {
    return key.substr(0, key.find('{'));
}

bool IsCounter(const std::string& key) {
    return NameOf(key).ends_with("_total");
}

// One sample line of the text format into `out`; false when the line is not
// one (a bad name, unbalanced quotes or braces, a value that is no number).
bool ParseSample(const std::string& line, Series& out) {
    std::size_t i = 0;
    const auto nameChar = [&line](std::size_t at, bool first) {
        const char c = line[at];
        return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' ||
               (!first && std::isdigit(static_cast<unsigned char>(c)) != 0);
    };
    while (i < line.size() && nameChar(i, i == 0)) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    if (i < line.size() && line[i] == '{') {
        bool quoted = false;
        for (++i; i < line.size(); ++i) {
            if (quoted && line[i] == '\\') {
                ++i;  // the escaped character
            } else if (line[i] == '"') {
                quoted = !quoted;
            } else if (!quoted && line[i] == '}') {
                break;
            }
        }
        if (i >= line.size()) {
            return false;
        }
        ++i;
    }
    if (i >= line.size() || line[i] != ' ') {
        return false;
    }
    const std::string key = line.substr(0, i);
    // The value, and an optional time stamp after it.
    const std::size_t end = line.find(' ', i + 1);
    const std::string value = line.substr(i + 1, end == std::string::npos ? end : end - i - 1);
    char* stop = nullptr;
    const double v = std::strtod(value.c_str(), &stop);
    if (value.empty() || *stop != '\0' || out.contains(key)) {
        return false;
    }
    out[key] = v;
    return true;
}

// GET /metrics as a scraper sends it; the samples, or why there are none.
std::optional<Series> ScrapeMetrics(std::uint16_t port, std::string& why) {
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
    const std::optional<std::string> answer = HttpExchange(port, request, 5000ms);
    if (!answer || !answer->starts_with("HTTP/1.1 200 ")) {
        why = answer ? answer->substr(0, answer->find('\r')) : "no answer within 5 s";
        return std::nullopt;
    }
    Series series;
    const std::string body = HttpBody(*answer);
    std::size_t from = 0;
    while (from < body.size()) {
        std::size_t end = body.find('\n', from);
        end = end == std::string::npos ? body.size() : end;
        const std::string line = body.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line[0] != '#' && !ParseSample(line, series)) {
            why = "not a sample, or a series served twice: " + line;
            return std::nullopt;
        }
    }
    return series;
}

// What went wrong for a scraper between two scrapes: counters that fell or
// vanished. The test never changes a channel's address, so no series may go.
std::vector<std::string> Falls(const Series& before, const Series& after) {
    std::vector<std::string> falls;
    for (const auto& [key, value] : before) {
        if (!IsCounter(key)) {
            continue;
        }
        const auto now = after.find(key);
        if (now == after.end()) {
            falls.push_back(key + " vanished (was " + std::to_string(value) + ")");
        } else if (now->second < value) {
            falls.push_back(key + " fell from " + std::to_string(value) + " to " +
                            std::to_string(now->second));
        }
    }
    return falls;
}

// A scraper of its own thread, every 200 ms from its start to stop(), as
// Prometheus would scrape the player: it sees the counters also while the
// test's thread is inside the settings dialog.
class Scraper {
  public:
    explicit Scraper(std::uint16_t port) : m_thread([this, port] { run(port); }) {}
    ~Scraper() { stop(); }
    Scraper(const Scraper&) = delete;
    Scraper& operator=(const Scraper&) = delete;

    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Scrapes taken, and each fall or failed scrape seen, in order.
    int scrapes() const { return m_scrapes.load(); }
    std::vector<std::string> faults() const {
        const std::lock_guard lock(m_mutex);
        return m_faults;
    }

  private:
    void run(std::uint16_t port) {
        std::optional<Series> last;
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            lock.unlock();
            std::string why;
            std::optional<Series> now = ScrapeMetrics(port, why);
            lock.lock();
            if (!now) {
                m_faults.push_back("scrape " + std::to_string(m_scrapes.load()) + ": " + why);
            } else {
                if (last) {
                    for (const std::string& fall : Falls(*last, *now)) {
                        m_faults.push_back("scrape " + std::to_string(m_scrapes.load()) + ": " +
                                           fall);
                    }
                }
                last = std::move(now);
            }
            ++m_scrapes;
            m_wake.wait_for(lock, 200ms, [this] { return m_stop; });
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<int> m_scrapes{0};
    std::vector<std::string> m_faults;
    std::thread m_thread;  // last: starts once the rest is there
};

// The labels of a channel's series.
std::string ChannelLabels(int channel, const std::string& url) {
    return "channel=\"" + std::to_string(channel) + "\",url=\"" + url + "\"";
}
std::string ChannelKey(const char* name, int channel, const std::string& url) {
    return std::string(name) + "{" + ChannelLabels(channel, url) + "}";
}

// The value of `key`, or -1 when the scrape has no such series.
double At(const Series& s, const std::string& key) {
    const auto it = s.find(key);
    return it == s.end() ? -1.0 : it->second;
}

// The player of an installation in a folder of its own, its HTTP server on a
// free loopback port, and the test's own scrapes of it.
class MetricsAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString file = QStringLiteral("QVMirelta.English.lng");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QVM_SOURCE_LANG_DIR "/") + file, dir.file(file)));
        port = static_cast<std::uint16_t>(io::FreeLoopbackPort());
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        scraper.reset();
        app.reset();
        pulse.reset();  // after the player, which would otherwise lose its device
    }

    void start(PlayerConfig config, const QString& device) {
        config.httpPort = port;
        QString ini = PlayerIni(config);
        ini.replace(QStringLiteral("Device=Null output"), QStringLiteral("Device=") + device);
        StartPlayerApp(dir, ini, app);
        if (HasFatalFailure()) {
            return;
        }
        scraper = std::make_unique<Scraper>(port);
    }

    // A scrape from the test's thread, checked against the one before it.
    Series scrape() {
        std::string why;
        const std::optional<Series> now = ScrapeMetrics(port, why);
        if (!now) {
            ADD_FAILURE() << why;
            return last;
        }
        for (const std::string& fall : Falls(last, *now)) {
            ADD_FAILURE() << fall;
        }
        last = *now;
        return last;
    }
    // Scrapes every 200 ms, the event loop running between, until `done`
    // holds for a scrape or the time is up.
    bool waitForMetrics(const std::function<bool(const Series&)>& done,
                        std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            QTest::qWait(200);
            if (done(scrape())) {
                return true;
            }
        }
        return false;
    }
    // Stops the background scraper: it must have scraped all along and seen
    // no counter fall.
    void endScraping(int atLeast) {
        scraper->stop();
        EXPECT_GE(scraper->scrapes(), atLeast);
        for (const std::string& fault : scraper->faults()) {
            ADD_FAILURE() << "background scraper: " << fault;
        }
        std::printf("background scrapes: %d\n", scraper->scrapes());
    }

    void withSettingsDialog(const std::function<void(TFSettings&)>& drive) {
        WithSettingsDialog(*app, drive);
    }

    TempDir dir;
    std::uint16_t port = 0;
    std::optional<PulseSink> pulse;
    std::unique_ptr<PlayerApp> app;
    std::unique_ptr<Scraper> scraper;
    Series last;
};

// Channel 1's link breaks while it is on air, and then the station adds a
// third channel and a longer silence time through the dialog: the player
// reconnects and counts it, re-reads its settings and rebuilds its channels,
// and no counter of channels 1 and 2 starts afresh.
TEST_F(MetricsAppTest, CountersOnlyGrowThroughABrokenLinkAndASettingsReload) {
    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{440.0, kForever, 0.5}}));
    server.addMount("/b.mp3", Mount({Tone{660.0, kForever, 0.5}}));
    server.addMount("/c.mp3", Mount({Tone{550.0, kForever, 0.5}}));
    const std::string a = server.url("/a.mp3");
    const std::string b = server.url("/b.mp3");
    const std::string c = server.url("/c.mp3");
    start({.urls = {QString::fromStdString(a), QString::fromStdString(b)},
           .always = {true, true},
           .silenceTime = 2.0,
           .restoreTime = 2.0,
           .connectTime = 2.0},
          QStringLiteral("Null output"));
    const auto connections = [&](const Series& s, int ch, const std::string& url) {
        return At(s, ChannelKey("qvm_channel_connections_total", ch, url));
    };
    const auto rejoins = [&](const Series& s) {
        return At(s, ChannelKey("qvm_channel_rejoins_total", 1, a));
    };
    const auto bytes = [&](const Series& s, int ch, const std::string& url) {
        return At(s, ChannelKey("qvm_channel_received_bytes_total", ch, url));
    };
    ASSERT_TRUE(waitForMetrics(
        [&](const Series& s) {
            return At(s, "qvm_on_air_channel") == 1 && bytes(s, 1, a) > 0 && bytes(s, 2, b) > 0;
        },
        15s))
        << "channel 1 never went on air with both channels taking their streams";
    QTest::qWait(1000);

    // The broken link: reconnected (or restored unheard), and the stream's
    // bytes go on being counted from where they were.
    const Series beforeCut = scrape();
    server.kick("/a.mp3");
    const auto reconnected = [&](const Series& s) {
        return connections(s, 1, a) + rejoins(s) >
               connections(beforeCut, 1, a) + rejoins(beforeCut);
    };
    ASSERT_TRUE(waitForMetrics(reconnected, 20s)) << "channel 1's reconnection was never counted";
    EXPECT_GE(server.connectionCount("/a.mp3"), 2) << "the counted reconnection is a real one";
    const Series afterCut = last;
    EXPECT_TRUE(waitForMetrics(
        [&](const Series& s) { return bytes(s, 1, a) > bytes(afterCut, 1, a); }, 10s))
        << "channel 1's bytes stopped growing after the reconnection";
    std::printf(
        "broken link: connections %.0f -> %.0f, rejoins %.0f -> %.0f, "
        "bytes %.0f -> %.0f -> %.0f\n",
        connections(beforeCut, 1, a), connections(last, 1, a), rejoins(beforeCut), rejoins(last),
        bytes(beforeCut, 1, a), bytes(afterCut, 1, a), bytes(last, 1, a));

    // The settings re-read: a longer silence time and a third channel, saved
    // with the dialog's own button.
    QTest::qWait(1000);
    const Series beforeReload = scrape();
    withSettingsDialog([&c](TFSettings& dialog) {
        dialog.findChild<QSpinBox*>(QStringLiteral("ESilenceTime"))->setValue(4);
        dialog.selectRow(2);  // the empty row after the two channels
        dialog.findChild<QLineEdit*>(QStringLiteral("EURL"))->setText(QString::fromStdString(c));
        dialog.findChild<QCheckBox*>(QStringLiteral("CBPlayAlways"))->setChecked(true);
        dialog.findChild<QAbstractButton*>(QStringLiteral("SaveChannel"))->click();
        QTest::qWait(1000);  // open for a while, with the scraper at work meanwhile
        dialog.findChild<QAbstractButton*>(QStringLiteral("SBSave"))->click();
    });
    EXPECT_EQ(app->player().configuration().settings.SilenceTime, 4.0);
    EXPECT_EQ(app->player().ChannelCount(), 3);
    ASSERT_TRUE(waitForMetrics(
        [&](const Series& s) { return connections(s, 3, c) >= 1 && bytes(s, 3, c) > 0; }, 15s))
        << "the third channel never played";
    QTest::qWait(2000);
    const Series afterReload = scrape();
    for (const std::string& fall : Falls(beforeReload, afterReload)) {
        ADD_FAILURE() << "across the reload: " << fall;
    }
    // Channels 1 and 2 keep every series they had, gauges included: a
    // scraper sees the same channels, not new ones.
    for (const auto& [ch, url] : {std::pair{1, a}, std::pair{2, b}}) {
        const std::string labels = "{" + ChannelLabels(ch, url);
        int kept = 0;
        for (const auto& [key, value] : beforeReload) {
            if (key.find(labels) != std::string::npos) {
                ++kept;
                EXPECT_TRUE(afterReload.contains(key)) << key << " is gone after the reload";
            }
        }
        EXPECT_GE(kept, 15) << "channel " << ch << "'s series before the reload";
    }
    EXPECT_GE(connections(afterReload, 1, a), connections(beforeReload, 1, a));
    EXPECT_GE(connections(afterReload, 1, a), 1);
    std::printf(
        "settings reload: ch1 connections %.0f -> %.0f, bytes %.0f -> %.0f; "
        "ch2 bytes %.0f -> %.0f; ch3 connections %.0f, bytes %.0f\n",
        connections(beforeReload, 1, a), connections(afterReload, 1, a), bytes(beforeReload, 1, a),
        bytes(afterReload, 1, a), bytes(beforeReload, 2, b), bytes(afterReload, 2, b),
        connections(afterReload, 3, c), bytes(afterReload, 3, c));
    endScraping(15);
}

// The sound server the player plays through dies and comes back: the
// scraper sees the device lost, then back, the loss counted, and the stream
// still taken meanwhile.
TEST_F(MetricsAppTest, SoundServerLossIsCountedAndNoCounterFalls) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sound server is started through fork, which ThreadSanitizer misreads";
#endif
    pulse.emplace();
    std::string why;
    if (!pulse->start(why)) {
        GTEST_SKIP() << "no sound server to lose: " << why;
    }
    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{440.0, kForever, 0.5}}));
    const std::string a = server.url("/a.mp3");
    start({.urls = {QString::fromStdString(a)}, .connectTime = 2.0}, QStringLiteral("pulse"));
    const auto bytes = [&](const Series& s) {
        return At(s, ChannelKey("qvm_channel_received_bytes_total", 1, a));
    };
    // Settled: playing on the device, and the device neither lost nor a loss
    // counted for 3 s on end. The engine trusts a device (re)opened only after
    // its first 2 s, and takes a failure before that for one that never came
    // up rather than a loss; a machine under load may also starve the sound
    // server while the player starts, which the engine rightly counts.
    using Clock = std::chrono::steady_clock;
    auto steadySince = Clock::now();
    double steadyLosses = -1;
    ASSERT_TRUE(waitForMetrics(
        [&](const Series& s) {
            const bool playing =
                At(s, "qvm_on_air_channel") == 1 && At(s, "qvm_device_lost") == 0 && bytes(s) > 0;
            if (!playing || At(s, "qvm_device_losses_total") != steadyLosses) {
                steadyLosses = At(s, "qvm_device_losses_total");
                steadySince = Clock::now();
            }
            return playing && Clock::now() - steadySince >= 3s;
        },
        60s))
        << "the player never played steadily on the sound server's device";

    const Series beforeLoss = scrape();
    ASSERT_TRUE(pulse->killServer());
    ASSERT_TRUE(waitForMetrics([](const Series& s) { return At(s, "qvm_device_lost") == 1; }, 10s))
        << "the loss was never shown";
    const Series lost = last;
    ASSERT_TRUE(pulse->waitServerGone());
    ASSERT_TRUE(pulse->startServer(why)) << why;
    ASSERT_TRUE(waitForMetrics([](const Series& s) { return At(s, "qvm_device_lost") == 0; }, 30s))
        << "the device never came back";
    const Series back = last;
    EXPECT_GT(At(back, "qvm_device_losses_total"), At(beforeLoss, "qvm_device_losses_total"));
    EXPECT_GT(bytes(back), bytes(beforeLoss)) << "the stream was taken meanwhile";
    EXPECT_EQ(server.connectionCount("/a.mp3"), 1);
    std::printf(
        "device loss: losses %.0f -> %.0f (lost shown %.0f, then %.0f), late periods "
        "%.0f -> %.0f, bytes %.0f -> %.0f\n",
        At(beforeLoss, "qvm_device_losses_total"), At(back, "qvm_device_losses_total"),
        At(lost, "qvm_device_lost"), At(back, "qvm_device_lost"),
        At(beforeLoss, "qvm_device_late_periods_total"), At(last, "qvm_device_late_periods_total"),
        bytes(beforeLoss), bytes(last));
    endScraping(15);
}

}  // namespace
}  // namespace qvm::test
