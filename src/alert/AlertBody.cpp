/*
 * Builds the webhook's JSON body for an alert, and later adds a count of lost alerts to a body
 * already built. AlertBody writes the common fields, then reads FieldsOf's bit mask for the
 * alert's kind to choose which of channel, from_channel, reason, url and text it adds. Texts are
 * cut by Bounded both for their own fields and before the summary sentence is made from them.
 * WithDroppedCount parses a finished body again, so it works on any body AlertBody made and
 * returns anything else unchanged.
 */
#include "alert/AlertBody.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "base/Helpers.h"

#include "core/AlertText.h"

namespace qvm {

namespace {

// Which optional fields an event carries.
enum Field : unsigned {
    kChannel = 1U << 0,
    kFromChannel = 1U << 1,
    kReason = 1U << 2,
    kUrl = 1U << 3,
    kText = 1U << 4,
};

// Returns a mask of Field bits. A kind that no case names falls through to 0, so such an event
// carries only the common fields.
unsigned FieldsOf(AlertKind kind) {
    switch (kind) {
        case AlertKind::Started:  // the device and its rate
            return kText;
        case AlertKind::Stopping:
            return 0;
        case AlertKind::SubstituteOnAir:
            return kChannel | kFromChannel | kReason | kUrl;
        case AlertKind::FirstBack:
            return kChannel | kFromChannel | kUrl;
        case AlertKind::NoSubstitute:
            return kChannel | kReason | kUrl;
        case AlertKind::ChannelError:
            return kChannel | kText | kUrl;
        case AlertKind::DeviceLost:
        case AlertKind::DeviceBack:
            return kText;
    }
    return 0;
}

// Keeps the first kAlertTextChars UTF-16 units, so a 600-unit error message keeps units 0 to 511
// and a shorter one is returned as it is.
QString Bounded(const QString& text) {
    return text.size() > kAlertTextChars ? text.left(kAlertTextChars) : text;
}

}  // namespace

QByteArray AlertBody(const PlayerAlert& alert, const AlertOrigin& origin) {
    QJsonObject body;
    body.insert(QLatin1String("event"), QLatin1String(AirEventName(alert.kind)));
    body.insert(
        QLatin1String("time"),
        IsoTimeWithOffset(alert.time.isValid() ? alert.time : QDateTime::currentDateTime()));
    body.insert(QLatin1String("player"), origin.player);
    body.insert(QLatin1String("version"), origin.version);
    const unsigned fields = FieldsOf(alert.kind);
    if ((fields & kChannel) != 0 && alert.channel >= 0) {
        // Channels count from 0 inside the player, so channel 0 is sent as 1. A negative channel
        // means none, and the field is left out.
        body.insert(QLatin1String("channel"), alert.channel + 1);
    }
    if ((fields & kFromChannel) != 0 && alert.fromChannel >= 0) {
        body.insert(QLatin1String("from_channel"), alert.fromChannel + 1);
    }
    // The references point at the alert's own strings and are used only within this call.
    const struct {
        Field field;
        const char* name;
        const QString& value;
    } texts[] = {
        {kReason, "reason", alert.reason}, {kUrl, "url", alert.url}, {kText, "text", alert.text}};
    for (const auto& t : texts) {
        if ((fields & t.field) != 0 && !t.value.isEmpty()) {
            body.insert(QLatin1String(t.name), Bounded(t.value));
        }
    }
    // The sentence the API's recent events show too, over the bounded texts.
    PlayerAlert bounded = alert;
    for (QString* text : {&bounded.reason, &bounded.url, &bounded.text}) {
        *text = Bounded(*text);
    }
    body.insert(QLatin1String("summary"), AirEventSummary(bounded));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray WithDroppedCount(const QByteArray& body, quint64 dropped) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Nothing to report, or a body that does not parse as an object, means the original bytes are
    // returned untouched.
    if (dropped == 0 || error.error != QJsonParseError::NoError || !document.isObject()) {
        return body;
    }
    QJsonObject object = document.object();
    object.insert(QLatin1String("dropped"), static_cast<qint64>(dropped));
    // For example, dropped 3 appends " (3 earlier alerts were lost)".
    const QString note = dropped == 1
                             ? QStringLiteral(" (1 earlier alert was lost)")
                             : QStringLiteral(" (%1 earlier alerts were lost)").arg(dropped);
    // A body without a summary gets an empty string from toString, so the summary becomes just the
    // note.
    object.insert(QLatin1String("summary"),
                  object.value(QLatin1String("summary")).toString() + note);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace qvm
