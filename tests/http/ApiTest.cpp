// The API beside the pages, over snapshots of the player: the JSON status
// against the status page of the same moment, the commands' outcomes and
// refusals, the recent events, and the metrics as Prometheus's own checker
// reads them.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>
#include <cmath>

#include "base/DurationFormat.h"
#include "base/RecentEvents.h"
#include "http/CommandHandler.h"
#include "http/MetricsText.h"
#include "http/StatusPage.h"

namespace qvm {
namespace {

// Builds a channel with only its status and address set, so every other field keeps its default
// and each test below sets just what it checks.
ChannelSnapshot Channel(ChannelStatus status, const char* url) {
    ChannelSnapshot ch;
    ch.status = status;
    ch.url = QString::fromUtf8(url);
    return ch;
}

// The constructor fills `state`, and each request publishes a fresh copy of it, so a test may
// change `state` between requests and the next answer sees the change.
class Api : public ::testing::Test {
  protected:
    // Six channels, one in each status and one of them silent. The 0-based index 1 becomes channel
    // 2 in the answers. The second address carries credentials that must never be shown, and the
    // third holds quotes and angle brackets the page has to escape.
    Api() {
        state.playing = true;
        state.onAirIndex = 1;
        state.restoreFloor = 1;  // the second channel was chosen by hand
        state.nowTick = 10'000'000;
        state.localTime = QDateTime(QDate(2026, 12, 3), QTime(8, 5, 9), QTimeZone(3600));
        state.device = QStringLiteral("Null output");
        state.channels = {
            Channel(ChannelStatus::Error, "http://one.example/a.mp3"),
            Channel(ChannelStatus::Play, "http://studio:s3cr@t@two.example:8000/b.mp3?x=1"),
            Channel(ChannelStatus::Play, "http://three.example/c \"<q>\".mp3"),
            Channel(ChannelStatus::Connect, "http://four.example/d.mp3"),
            Channel(ChannelStatus::Buffer, "http://five.example/e.mp3"),
            Channel(ChannelStatus::Stop, "http://six.example/f.mp3"),
        };
        ChannelSnapshot& on = state.channels[1];
        on.stationName = QStringLiteral("Radio <Zwei>");
        on.bitrateText = QStringLiteral("128");
        on.title = QStringLiteral("Artist – Title & more");
        on.infoLine = QStringLiteral("128 kbps, stereo");
        // Only the agreement between playing_since, play_seconds and the page is checked, so this
        // offset is never compared as such.
        on.playStart = state.nowTick - 3'723'000;
        on.bufferedSeconds = 1.25;
        on.driftPpm = -12.5;
        on.counters.connections = 3;
        // Errors are counted per code, here code 2 four times and code 105 once; the API keys them
        // by the code as a string.
        on.counters.errors = {{2, 4}, {105, 1}};
        // 123,456,789,012 is above the 32-bit range but below 2^53, so a JSON double carries it
        // exactly.
        on.counters.receivedBytes = 123'456'789'012ULL;
        on.counters.onAirMs = 60'500;
        state.channels[2].silent = true;
        state.channels[2].title = QStringLiteral("unheard");
        state.channels[2].playStart = state.nowTick - 5'000;
        state.channels[0].message = QStringLiteral("Connection refused");
        // Measured on air; off air without a true peak; one figure that no
        // meter publishes but a broken one might (not a number to print).
        on.loudness = {-16.25, -16.5, -17.0, -1.25};
        // The fields go momentary, short-term, integrated and true peak, as the expectations for
        // channel 2 show. Here the true peak is NaN, and the momentary value sits at the floor,
        // which the loudness test reads back as -70.
        state.channels[2].loudness = {kLoudnessFloor, -26.5, -27.0, NAN};
        // Only the momentary value is set, and to minus infinity, which must come out as null in
        // JSON and as no series in the metrics.
        state.channels[3].loudness.momentary = -INFINITY;
        state.switches.silence = 2;
        state.switches.manual = 1;
        state.health.longestTickGapMs = 31;
    }

    // The outcome of one request. `json` is filled only for JSON answers, and `asked` lists the
    // player callbacks that request triggered.
    struct Answer {
        int code = 0;
        QByteArray type;
        QByteArray body;
        QJsonObject json;
        QStringList asked;
        QList<QByteArray> headers;
    };
    Answer request(const QByteArray& method, const QByteArray& target,
                   const QList<QByteArray>& headers = {}) {
        // Publishing here rather than once in the constructor is what lets the command cases
        // switch `playing`, and the credential check set user and password, just before asking.
        box.publish(std::make_shared<const PlayerSnapshot>(state));
        // Cleared so the answer lists only this request's callbacks; the final check after the
        // refused stop relies on this.
        asked.clear();
        HttpRequest r;
        r.Command = method;
        r.Headers = headers;
        SplitTarget(r, target, {});
        HttpResponse response;
        handler.IdHTTPServerCommandGet(r, response);
        Answer a{response.Code, response.ContentType, response.ContentText, {},
                 asked,         response.ExtraHeaders};
        // A non-empty realm means the handler asked for credentials, so the answer counts as 401
        // whatever code it carries.
        if (!response.AuthRealm.isEmpty()) {
            a.code = 401;
        } else if (a.type == "application/json") {
            QJsonParseError error{};
            // A body that does not parse fails the test with the body printed. Among other things,
            // this catches a NaN or infinity written into the JSON.
            a.json = QJsonDocument::fromJson(a.body, &error).object();
            EXPECT_EQ(error.error, QJsonParseError::NoError) << a.body.constData();
        }
        return a;
    }

    PlayerSnapshot state;
    SnapshotBox box;
    RecentEvents events;
    QStringList asked;
    // The player callbacks only record what was asked; the channel callback gets the 0-based
    // index, so asking for channel 3 records "channel 2". The lookup always returns the default it
    // is given.
    CommandHandler handler{
        box,
        {[this] { asked << QStringLiteral("stop"); }, [this] { asked << QStringLiteral("play"); },
         [this](int i) { asked << QStringLiteral("channel %1").arg(i); }},
        [](const QString&, const QString& def) { return def; },
        QStringLiteral("1.2.3.4"),
        &events};
};

// What a script reads is what the operator sees: every field the status page
// shows, taken from the same snapshot, agrees with the page.
TEST_F(Api, StatusAgreesWithTheStatusPageOfTheSameMoment) {
    // Neither request changes `state`, so both are built from equal snapshots and must agree.
    const Answer api = request("GET", "/api/status");
    ASSERT_EQ(api.code, 200);
    const QString page = QString::fromUtf8(request("GET", "/").body);
    const QJsonObject& s = api.json;

    // The offset of 3600 seconds shows as +01:00, with milliseconds always written, while the page
    // shows the same moment as time then day.month.year.
    EXPECT_EQ(s[QLatin1String("time")].toString(), QStringLiteral("2026-12-03T08:05:09.000+01:00"));
    EXPECT_TRUE(page.contains(QStringLiteral("08:05:09 03.12.26")));
    EXPECT_TRUE(s[QLatin1String("playing")].toBool());
    EXPECT_TRUE(page.contains(QStringLiteral("action=\"/Stop\"")));  // the page offers Stop
    // Both on_air_channel and manual_channel come from index 1 and are reported 1-based. The page
    // puts them in one cell.
    EXPECT_EQ(s[QLatin1String("on_air_channel")].toInt(), 2);
    EXPECT_EQ(s[QLatin1String("manual_channel")].toInt(), 2);
    EXPECT_TRUE(page.contains(QStringLiteral("<td>2 (Manual 2)</td>")));
    // Each value must be non-empty and appear on the page escaped, e.g. the station "Radio <Zwei>"
    // and the title with its ampersand.
    for (const char* field : {"station", "bitrate", "title"}) {
        const QString value = s[QLatin1String(field)].toString();
        EXPECT_FALSE(value.isEmpty()) << field;
        EXPECT_TRUE(page.contains(HtmlEscape(value))) << field;
    }

    const QJsonArray channels = s[QLatin1String("channels")].toArray();
    ASSERT_EQ(channels.size(), static_cast<qsizetype>(state.channels.size()));
    // The page's status cell for each state, and whether it shows the title
    // (playing) or the message (other states).
    const struct {
        const char* state;
        bool silent;
        const char* cell;
    } looks[] = {{"play", false, "Online"}, {"play", true, "Silence"}, {"error", false, "ERROR"},
                 {"stop", false, "Stop"},   {"connect", false, ""},    {"buffer", false, ""}};
    for (const QJsonValue& value : channels) {
        const QJsonObject ch = value.toObject();
        const int n = ch[QLatin1String("channel")].toInt();
        SCOPED_TRACE(n);
        const QString url = ch[QLatin1String("url")].toString();
        // The credentials are stripped from every address, so the same stripped form must also be
        // what the page shows.
        EXPECT_FALSE(url.contains(QLatin1String("s3cr"))) << "credentials are never shown";
        EXPECT_TRUE(page.contains(HtmlEscape(url)));
        const QString stateName = ch[QLatin1String("state")].toString();
        const bool silent = ch[QLatin1String("silent")].toBool();
        bool known = false;
        for (const auto& look : looks) {
            if (stateName == QLatin1String(look.state) && silent == look.silent) {
                known = true;
                if (*look.cell != '\0') {
                    // The row of this channel holds the word of its state.
                    const qsizetype row = page.indexOf(HtmlEscape(url));
                    const qsizetype next = page.indexOf(QLatin1String("</tr>"), row);
                    EXPECT_TRUE(page.mid(row, next - row).contains(QLatin1String(look.cell)))
                        << look.cell;
                }
            }
        }
        // Every state and silence pair the API reports must be in the table. For example, channel
        // 3 reports play with silent true and so expects "Silence".
        EXPECT_TRUE(known) << stateName.toStdString();
        EXPECT_EQ(ch[QLatin1String("on_air")].toBool(), n == 2);
        // Play time is checked only where the API gives one. The start it reports plus the seconds
        // must land exactly on the snapshot's local time, to the millisecond.
        if (!ch[QLatin1String("play_seconds")].isNull()) {
            const double seconds = ch[QLatin1String("play_seconds")].toDouble();
            EXPECT_TRUE(page.contains(FormatSeconds(0, seconds)));
            const QDateTime since = QDateTime::fromString(
                ch[QLatin1String("playing_since")].toString(), Qt::ISODateWithMs);
            EXPECT_EQ(since.msecsTo(state.localTime), static_cast<qint64>(seconds * 1000));
        }
        const QString info = ch[QLatin1String("info")].toString();
        if (!info.isEmpty()) {
            EXPECT_TRUE(page.contains(HtmlEscape(info)));
        }
        // A playing channel shows its title and any other shows its message. For example, channel
        // 1 (error) shows "Connection refused", and silent channel 3 still shows "unheard".
        const QString shown = stateName == QLatin1String("play")
                                  ? ch[QLatin1String("title")].toString()
                                  : ch[QLatin1String("message")].toString();
        if (!shown.isEmpty()) {
            EXPECT_TRUE(page.contains(HtmlEscape(shown))) << shown.toStdString();
        }
    }

    // The figures beyond the page, as numbers.
    const QJsonObject on = channels[1].toObject();
    // Channel 2's counters: 60,500 ms on air is read as 60.5 seconds.
    EXPECT_EQ(on[QLatin1String("received_bytes")].toDouble(), 123'456'789'012.0);
    EXPECT_EQ(on[QLatin1String("errors")].toObject()[QLatin1String("105")].toInt(), 1);
    EXPECT_EQ(on[QLatin1String("drift_correction_ppm")].toDouble(), -12.5);
    EXPECT_EQ(on[QLatin1String("on_air_seconds")].toDouble(), 60.5);
    EXPECT_EQ(s[QLatin1String("switches")].toObject()[QLatin1String("silence")].toInt(), 2);
    // The longest gap of 31 ms is reported in seconds, 0.031.
    EXPECT_EQ(
        s[QLatin1String("main_loop")].toObject()[QLatin1String("longest_gap_seconds")].toDouble(),
        0.031);
    // Only the type is checked, since no field of the snapshot shown here sets this flag.
    EXPECT_TRUE(s[QLatin1String("substitute_on_air")].isBool());
    EXPECT_TRUE(s[QLatin1String("air_audible")].toBool());
}

// The commands do what the page's buttons do, answer what came of it in
// JSON, and are refused where the page's are: another site's page, another
// method, a channel that is not there.
TEST_F(Api, CommandsAnswerTheirOutcomeAndRefuseLikeThePage) {
    // With a Host header present, Origin, Referer and Sec-Fetch-Site are compared against it.
    // Requests without one are not refused for it.
    const QByteArray host = "Host: 127.0.0.1:8090";
    const struct {
        QByteArray method;
        QByteArray target;
        QList<QByteArray> headers;
        bool playing;
        int code;
        const char* outcome;  // "result" when ok, else "error"
        // The callbacks the command must trigger, joined by commas; empty when it only answers.
        const char* asks;
    } cases[] = {
        {"POST", "/api/stop", {}, true, 202, "stopping", "stop"},
        {"POST", "/api/stop", {}, false, 200, "already_stopped", ""},
        {"POST", "/api/play", {}, false, 202, "starting", "play"},
        {"POST", "/api/play", {}, true, 200, "already_playing", ""},
        {"POST", "/api/play/3", {}, true, 202, "switching", "channel 2"},
        {"POST", "/api/play/6", {}, true, 202, "starting", "channel 5"},
        {"POST", "/api/play/2", {}, true, 200, "already_playing", ""},
        {"POST", "/api/play/7", {}, true, 404, "no_such_channel", ""},
        {"POST", "/api/play/0", {}, true, 404, "no_such_channel", ""},
        {"POST", "/api/play/-1", {}, true, 400, "bad_channel", ""},
        {"POST", "/api/play/0x2", {}, true, 400, "bad_channel", ""},
        {"POST", "/api/play/99999999999999999999", {}, true, 400, "bad_channel", ""},
        {"POST", "/api/play/", {}, true, 400, "bad_channel", ""},
        {"GET", "/api/stop", {}, true, 405, "method_not_allowed", ""},
        {"HEAD", "/api/play/3", {}, true, 405, "method_not_allowed", ""},
        {"POST", "/api/status", {}, true, 405, "method_not_allowed", ""},
        {"POST", "/metrics", {}, true, 405, "method_not_allowed", ""},
        {"GET", "/api/nothing", {}, true, 404, "not_found", ""},
        {"POST",
         "/api/stop",
         {host, "Origin: http://127.0.0.1:8090"},
         true,
         202,
         "stopping",
         "stop"},
        {"POST", "/api/stop", {host, "Origin: http://evil.example"}, true, 403, "cross_site", ""},
        {"POST",
         "/api/play/3",
         {host, "Referer: http://evil.example/"},
         true,
         403,
         "cross_site",
         ""},
        {"POST", "/api/stop", {host, "Sec-Fetch-Site: cross-site"}, true, 403, "cross_site", ""},
        {"POST", "/api/stop", {host, "Sec-Fetch-Site: same-site"}, true, 403, "cross_site", ""},
        {"POST", "/api/stop", {"Host: evil.example"}, true, 403, "foreign_host", ""},
        {"GET", "/metrics", {"Host: evil.example"}, true, 403, "foreign_host", ""},
        {"GET", "/api/status", {"Host: evil.example:80"}, true, 403, "foreign_host", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.target.toStdString());
        // Set before the request so that stop and play see the player running or not. For example,
        // stop while stopped answers 200 already_stopped and calls nothing.
        state.playing = c.playing;
        const Answer a = request(c.method, c.target, c.headers);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.type, "application/json");
        // 200 and 202 both count as success: 202 where a callback was asked, 200 where there was
        // nothing to do. Refusals name an error instead of a result.
        const bool ok = c.code < 300;
        EXPECT_EQ(a.json[QLatin1String("ok")].toBool(), ok);
        EXPECT_EQ(a.json[QLatin1String(ok ? "result" : "error")].toString(),
                  QLatin1String(c.outcome));
        // Channel numbers are 1-based and in range 1 to 6. 0 and 7 answer 404. Asking for the
        // channel already on air (2) changes nothing. Anything that is not a plain decimal in
        // range for a number (negative, hex, too long, empty) is 400 before any lookup.
        EXPECT_EQ(a.asked.join(QLatin1Char(',')), QLatin1String(c.asks));
        EXPECT_TRUE(a.headers.contains("Cache-Control: no-store"));
        EXPECT_TRUE(a.headers.contains("X-Content-Type-Options: nosniff"));
        // The Allow header names what the target does accept: POST for the commands, GET and HEAD
        // for the readable endpoints.
        if (c.code == 405) {
            const bool command = c.target == "/api/stop" || c.target.startsWith("/api/play");
            EXPECT_TRUE(a.headers.contains(command ? QByteArray("Allow: POST")
                                                   : QByteArray("Allow: GET, HEAD")));
        }
    }

    // With credentials set, every part of the API asks for them, and the
    // foreign server name is no longer refused (the credentials guard it).
    state.user = QStringLiteral("studio");
    // Set in the snapshot itself, so the next published copy makes the handler ask for
    // credentials. None of these requests carries any.
    state.password = QStringLiteral("geheim");
    for (const QByteArray target : {"/metrics", "/api/status", "/api/events"}) {
        EXPECT_EQ(request("GET", target).code, 401) << target.constData();
    }
    EXPECT_EQ(request("POST", "/api/stop").code, 401);
    // `asked` holds only the last request's callbacks, so this shows the refused stop never
    // reached the player.
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(Api, EventsAreTheNewestWithTheirNumbersAndTimes) {
    const QDateTime start(QDate(2026, 12, 14), QTime(7, 0), QTimeZone(3600));
    // 600 events, numbered 1 to 600 in order. Each is one second after the start, and only the
    // last names a channel (index 1) and a kind other than log.
    for (int i = 1; i <= 600; ++i) {
        events.add(start.addSecs(i), QStringLiteral("line %1").arg(i),
                   i == 600 ? QStringLiteral("substitute_on_air") : QStringLiteral("log"),
                   i == 600 ? 1 : -1);
    }
    const struct {
        QByteArray query;
        int code;
        int count;
        int first;  // the number of the first event listed
    } cases[] = {
        {"", 200, 500, 101},       {"?since=590", 200, 10, 591},       {"?since=600", 200, 0, 0},
        {"?limit=3", 200, 3, 598}, {"?since=10&limit=2", 200, 2, 599}, {"?since=0", 200, 500, 101},
        {"?limit=0", 400, 0, 0},   {"?limit=501", 400, 0, 0},          {"?since=-1", 400, 0, 0},
        {"?since=x", 400, 0, 0},   {"?other=1", 200, 500, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Answer a = request("GET", "/api/events" + c.query);
        ASSERT_EQ(a.code, c.code);
        // For refusals only the code is checked.
        if (c.code != 200) {
            continue;
        }
        const QJsonArray list = a.json[QLatin1String("events")].toArray();
        ASSERT_EQ(list.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(list.first()[QLatin1String("number")].toInt(), c.first);
            // Whatever the query, the newest event ends the list.
            EXPECT_EQ(list.last()[QLatin1String("number")].toInt(), 600);
        }
    }
    const QJsonArray list =
        request("GET", "/api/events?limit=2").json[QLatin1String("events")].toArray();
    // With limit 2 the list is events 599 and 600; 599 seconds after 07:00:00 is 07:09:59.
    EXPECT_EQ(list[0][QLatin1String("time")].toString(),
              QStringLiteral("2026-12-14T07:09:59.000+01:00"));
    EXPECT_EQ(list[0][QLatin1String("kind")].toString(), QStringLiteral("log"));
    // An event added with channel -1 reports null; index 1 reports channel 2.
    EXPECT_TRUE(list[0][QLatin1String("channel")].isNull());
    EXPECT_EQ(list[1][QLatin1String("text")].toString(), QStringLiteral("line 600"));
    EXPECT_EQ(list[1][QLatin1String("kind")].toString(), QStringLiteral("substitute_on_air"));
    EXPECT_EQ(list[1][QLatin1String("channel")].toInt(), 2);
}

// Prometheus's own checker takes the exposition of channels in every state,
// with addresses that hold what a label must escape.
TEST_F(Api, LoudnessIsANumberWhereMeasuredAndNullWhereNot) {
    const Answer a = request("GET", "/api/status");
    ASSERT_EQ(a.code, 200);
    const QJsonArray ch = a.json[QLatin1String("channels")].toArray();
    ASSERT_EQ(ch.size(), 6);
    struct Expect {
        int channel;
        const char* field;
        double value;  // NaN: null
    };
    // NaN in this table stands for an expected null. Channel 1 keeps the default loudness, and
    // channel 4 has only its minus infinity.
    const Expect expects[] = {
        {1, "loudness_momentary_lufs", NAN},
        {1, "true_peak_dbtp", NAN},
        {2, "loudness_momentary_lufs", -16.25},
        {2, "loudness_short_term_lufs", -16.5},
        {2, "loudness_integrated_lufs", -17.0},
        {2, "true_peak_dbtp", -1.25},
        {3, "loudness_momentary_lufs", -70.0},
        {3, "loudness_integrated_lufs", -27.0},
        {3, "true_peak_dbtp", NAN},
        {4, "loudness_momentary_lufs", NAN},
    };
    for (const Expect& e : expects) {
        const QJsonValue v = ch[e.channel - 1].toObject()[QLatin1String(e.field)];
        if (std::isnan(e.value)) {
            EXPECT_TRUE(v.isNull()) << e.channel << " " << e.field;
        } else {
            // With NaN as the fallback, a null or a string fails the comparison rather than
            // reading as 0.
            EXPECT_EQ(v.toDouble(NAN), e.value) << e.channel << " " << e.field;
        }
    }
    // A document with an infinity in it would not parse at all.
    EXPECT_FALSE(a.body.contains("-inf"));
    EXPECT_FALSE(a.body.contains("nan"));
}

TEST_F(Api, MetricsPassPromtoolWithHostileAddresses) {
    // A label value must escape the backslash, the newline and the quote; the expected line shows
    // each escaped as \\, \n and \".
    state.channels[4].url = QStringLiteral("http://x/back\\slash\nnew\"line");
    // With alerts configured, the waiting-alerts gauge is exposed, here at 0.
    state.alertsConfigured = true;
    const Answer a = request("GET", "/metrics");
    ASSERT_EQ(a.code, 200);
    EXPECT_EQ(a.type, kMetricsContentType);
    EXPECT_TRUE(a.headers.contains("X-Content-Type-Options: nosniff"));
    const QString text = QString::fromUtf8(a.body);
    // The credentials are also stripped from the address labels, as the expected lines show with
    // the bare two.example address.
    EXPECT_FALSE(text.contains(QLatin1String("s3cr")));
    for (const char* line : {
             "qvm_on_air_channel 2\n",
             "qvm_switches_total{reason=\"silence\"} 2\n",
             "qvm_switches_total{reason=\"planned\"} 0\n",
             "qvm_channel_state{channel=\"4\",url=\"http://four.example/d.mp3\",state=\"connect\"} "
             "1\n",
             "qvm_channel_errors_total{channel=\"2\",url=\"http://two.example:8000/b.mp3?x=1\","
             "code=\"105\"} 1\n",
             "qvm_channel_received_bytes_total{channel=\"2\",url=\"http://"
             "two.example:8000/b.mp3?x=1\"} 123456789012\n",
             "url=\"http://x/back\\\\slash\\nnew\\\"line\"",
             "qvm_channel_drift_correction_ppm{channel=\"2\",url=\"http://two.example:8000/"
             "b.mp3?x=1\"} -12.5\n",
             "qvm_alerts_waiting 0\n",
             "qvm_channel_loudness_momentary_lufs{channel=\"2\",url=\"http://two.example:8000/"
             "b.mp3?x=1\"} -16.25\n",
             "qvm_channel_loudness_short_term_lufs{channel=\"3\",",
             "qvm_channel_loudness_integrated_lufs{channel=\"3\",",
             "qvm_channel_true_peak_dbtp{channel=\"2\",url=\"http://two.example:8000/"
             "b.mp3?x=1\"} -1.25\n",
             "process_threads ",
         }) {
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
    }
    // Loudness not measured is no series at all, and nothing prints as a
    // number Prometheus would take for one.
    EXPECT_EQ(text.count(QLatin1String("qvm_channel_true_peak_dbtp{")), 1);
    EXPECT_EQ(text.count(QLatin1String("qvm_channel_loudness_momentary_lufs{")), 2);
    EXPECT_EQ(text.count(QLatin1String("qvm_channel_loudness_integrated_lufs{")), 2);
    // The pattern looks only at the value that ends a line, so an address holding these letters
    // does not trip it.
    for (const char* word : {"inf", "Inf", "nan", "NaN"}) {
        EXPECT_FALSE(text.contains(
            QRegularExpression(QStringLiteral(" [+-]?%1\\n").arg(QLatin1String(word)))))
            << word;
    }
    // Every state of every channel is a series, exactly one of them 1.
    for (std::size_t i = 0; i < state.channels.size(); ++i) {
        // 1-based channel numbers, five state series each.
        EXPECT_EQ(text.count(QStringLiteral("qvm_channel_state{channel=\"%1\",").arg(i + 1)), 5);
    }

    // Without promtool on the search path, the test ends here as skipped, after the checks above.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty()) {
        GTEST_SKIP() << "promtool is not installed (scripts/setup installs it)";
    }
    QProcess check;
    // "check metrics" reads the exposition from standard input. Closing the write channel gives it
    // the end of input it waits for.
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(check.waitForStarted());
    check.write(a.body);
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    // Both output streams are printed on failure, since promtool's complaints may be on either.
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace qvm
