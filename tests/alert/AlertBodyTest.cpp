// The webhook's bodies: which fields each event carries, their values and
// the sentence a chat shows.
#include "alert/AlertBody.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "core/AlertText.h"

namespace qvm {
namespace {

// A body that is not a JSON object records a non-fatal failure, and the test then goes on with an
// empty object.
QJsonObject Parsed(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << body.toStdString();
    EXPECT_TRUE(document.isObject()) << body.toStdString();
    return document.object();
}

// Keys in order, so that equal objects read the same and a failure reads
// as JSON.
std::string Text(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Builds a fixed local time, with milliseconds, at the given offset from UTC in seconds. At(3600)
// renders with "+01:00".
QDateTime At(int offsetSeconds) {
    return QDateTime(QDate(2026, 12, 14), QTime(7, 1, 2, 123), QTimeZone(offsetSeconds));
}

// Every alert made here has the time At(3600). Channels are given 0-based and appear 1-based in
// the body: a channel of 1 and a from-channel of 0 give "channel":2 and "from_channel":1.
PlayerAlert Make(AlertKind kind, int channel, int from, const char* reason, const char* url,
                 const char* text) {
    PlayerAlert alert;
    alert.kind = kind;
    alert.time = At(3600);
    alert.channel = channel;
    alert.fromChannel = from;
    alert.reason = QString::fromUtf8(reason);
    alert.url = QString::fromUtf8(url);
    alert.text = QString::fromUtf8(text);
    return alert;
}

// Supplies the "player" and "version" fields found in every body.
const AlertOrigin kOrigin{QStringLiteral("studio-1"), QStringLiteral("3.1.0")};

TEST(AlertBody, EachEventCarriesItsFieldsAndASentence) {
    // Every alert is given every value: what an event does not carry must
    // not leak into its body.
    const char* const url = "http://relay.example.org:8000/live";
    const struct {
        AlertKind kind;
        const char* text;      // the alert's text
        const char* expected;  // the body without time, player and version
    } cases[] = {
        {AlertKind::Started, "Null output at 48000 Hz",
         R"j({"event":"started","text":"Null output at 48000 Hz",
             "summary":"The player started on Null output at 48000 Hz"})j"},
        {AlertKind::Stopping, "card",
         R"j({"event":"stopping","summary":"The player is stopping"})j"},
        {AlertKind::SubstituteOnAir, "card",
         R"j({"event":"substitute_on_air","channel":2,"from_channel":1,"reason":"silence",
             "url":"http://relay.example.org:8000/live",
             "summary":"Channel 2 took the air from channel 1 (silence)"})j"},
        {AlertKind::FirstBack, "card",
         R"j({"event":"first_back","channel":2,"from_channel":1,
             "url":"http://relay.example.org:8000/live",
             "summary":"Channel 2 took the air back from channel 1"})j"},
        {AlertKind::NoSubstitute, "card",
         R"j({"event":"no_substitute","channel":2,"reason":"silence",
             "url":"http://relay.example.org:8000/live",
             "summary":"Channel 2 is on air in silence and no substitute can take over"})j"},
        {AlertKind::ChannelError, "Connection refused",
         R"j({"event":"channel_error","channel":2,"text":"Connection refused",
             "url":"http://relay.example.org:8000/live",
             "summary":"Channel 2: Connection refused"})j"},
        {AlertKind::DeviceLost, "USB Audio \"Studio\"",
         R"j({"event":"device_lost","text":"USB Audio \"Studio\"",
             "summary":"The sound device USB Audio \"Studio\" is lost: dead air until it is back"})j"},
        {AlertKind::DeviceBack, "USB Audio",
         R"j({"event":"device_back","text":"USB Audio",
             "summary":"The sound device USB Audio is back"})j"},
    };
    // Each case checks three things: the event name agrees with AirEventName, the body is a single
    // compact line, and the whole object matches once the common fields are added.
    for (const auto& c : cases) {
        const QByteArray body = AlertBody(Make(c.kind, 1, 0, "silence", url, c.text), kOrigin);
        SCOPED_TRACE(body.toStdString());
        EXPECT_EQ(QLatin1String(AirEventName(c.kind)),
                  Parsed(body).value(QLatin1String("event")).toString());
        EXPECT_FALSE(body.contains('\n')) << "compact";
        QJsonObject expected = Parsed(c.expected);
        // This is the time of At(3600), the time Make gives every alert.
        expected.insert(QLatin1String("time"), QStringLiteral("2026-12-14T07:01:02.123+01:00"));
        expected.insert(QLatin1String("player"), QStringLiteral("studio-1"));
        expected.insert(QLatin1String("version"), QStringLiteral("3.1.0"));
        // Text compares compact serialisations, so extra, missing or differently valued fields all
        // show up as a difference.
        EXPECT_EQ(Text(Parsed(body)), Text(expected));
    }
}

TEST(AlertBody, AValueThePlayerDidNotGiveIsLeftOut) {
    const struct {
        PlayerAlert alert;
        const char* expected;  // without time, player, version and summary
    } cases[] = {
        {Make(AlertKind::Started, -1, -1, "", "", ""), R"j({"event":"started"})j"},
        {Make(AlertKind::SubstituteOnAir, 3, -1, "", "", ""),
         R"j({"event":"substitute_on_air","channel":4})j"},
        {Make(AlertKind::NoSubstitute, -1, -1, "break", "", ""),
         R"j({"event":"no_substitute","reason":"break"})j"},
        {Make(AlertKind::ChannelError, 0, -1, "", "", ""),
         R"j({"event":"channel_error","channel":1})j"},
        {Make(AlertKind::DeviceLost, -1, -1, "", "", ""), R"j({"event":"device_lost"})j"},
    };
    for (const auto& c : cases) {
        QJsonObject body = Parsed(AlertBody(c.alert, kOrigin));
        SCOPED_TRACE(Text(body));
        // These four fields must be present in every body, and they are removed so that only the
        // event-specific fields are compared.
        for (const char* common : {"time", "player", "version", "summary"}) {
            EXPECT_TRUE(body.contains(QLatin1String(common))) << common;
            body.remove(QLatin1String(common));
        }
        EXPECT_EQ(Text(body), Text(Parsed(c.expected)));
    }
}

TEST(AlertBody, TimeHasMillisecondsAndItsOffsetFromUtc) {
    const struct {
        QDateTime time;
        const char* expected;
    } cases[] = {
        {At(3600), "2026-12-14T07:01:02.123+01:00"},
        {At(-(3 * 3600 + 1800)), "2026-12-14T07:01:02.123-03:30"},
        {At(0), "2026-12-14T07:01:02.123+00:00"},
        {QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59, 7), QTimeZone("Europe/Berlin")),
         "2026-03-29T01:59:59.007+01:00"},
        {QDateTime(QDate(2026, 3, 29), QTime(3, 0, 0, 0), QTimeZone("Europe/Berlin")),
         "2026-03-29T03:00:00.000+02:00"},
    };
    for (const auto& c : cases) {
        PlayerAlert alert;
        alert.time = c.time;
        EXPECT_EQ(Parsed(AlertBody(alert, kOrigin)).value(QLatin1String("time")).toString(),
                  QLatin1String(c.expected));
    }
    // An alert without a time gets the moment it is made.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString made =
        Parsed(AlertBody(PlayerAlert(), kOrigin)).value(QLatin1String("time")).toString();
    const QDateTime parsed = QDateTime::fromString(made, Qt::ISODateWithMs);
    ASSERT_TRUE(parsed.isValid()) << made.toStdString();
    EXPECT_GE(parsed, before);
    EXPECT_LE(parsed, QDateTime::currentDateTime().addSecs(1));
}

TEST(AlertBody, TextsFromOutsideAreBoundedAndEscaped) {
    PlayerAlert alert = Make(AlertKind::ChannelError, 0, -1, "", "", "");
    // Both texts are far longer than the limit. The quote, brace and newline at the end of the
    // text must be cut off together with the excess. The URL's non-ASCII characters show that the
    // limit counts characters, not bytes.
    alert.text = QString(5000, QLatin1Char('x')) + QStringLiteral("\"}\n");
    alert.url = QStringLiteral("http://h/") + QString(5000, QChar(0x00e9));
    const QJsonObject body = Parsed(AlertBody(alert, kOrigin));
    EXPECT_EQ(body.value(QLatin1String("text")).toString(), QString(kAlertTextChars, 'x'));
    EXPECT_EQ(body.value(QLatin1String("url")).toString().size(), kAlertTextChars);
    // The summary repeats the shortened text, so it stays within the limit plus the length of its
    // own sentence.
    EXPECT_LT(body.value(QLatin1String("summary")).toString().size(), kAlertTextChars + 40);

    // A text that fits the limit must come back exactly as given after JSON escaping.
    alert.text = QStringLiteral("quote \" backslash \\ newline \n tab \t end");
    EXPECT_EQ(Parsed(AlertBody(alert, kOrigin)).value(QLatin1String("text")).toString(),
              alert.text);
}

TEST(AlertBody, ADeliveredBodySaysHowManyWereLostBeforeIt) {
    const QByteArray body = AlertBody(Make(AlertKind::Started, -1, -1, "", "", ""), kOrigin);
    const struct {
        quint64 dropped;
        const char* note;  // nullptr: the body as it was
    } cases[] = {
        {0, nullptr},
        {1, "The player started (1 earlier alert was lost)"},
        {744, "The player started (744 earlier alerts were lost)"},
    };
    // A count of 0 must leave the bytes untouched. A non-zero count adds "dropped" and extends the
    // summary, with a singular note for one alert and a plural one otherwise.
    for (const auto& c : cases) {
        const QByteArray noted = WithDroppedCount(body, c.dropped);
        if (c.note == nullptr) {
            EXPECT_EQ(noted, body);
            continue;
        }
        QJsonObject expected = Parsed(body);
        expected.insert(QLatin1String("dropped"), static_cast<qint64>(c.dropped));
        expected.insert(QLatin1String("summary"), QLatin1String(c.note));
        EXPECT_EQ(Text(Parsed(noted)), Text(expected));
    }
    // A body that is no JSON object goes as it came.
    for (const QByteArray& other : {QByteArray("not json"), QByteArray("[1,2]")}) {
        EXPECT_EQ(WithDroppedCount(other, 5), other);
    }
}

}  // namespace
}  // namespace qvm
