#pragma once

#include <QByteArray>
#include <QString>

#include "core/AlertSink.h"

namespace qvm {

// Who sends an alert: the player's name (the host name) and its version.
struct AlertOrigin {
    QString player;
    QString version;
};

// The webhook's body for an alert: one compact JSON object.
//
// Every body has "event" (AirEventName), "time" (local, ISO 8601 with
// milliseconds and the offset from UTC), "player", "version" and "summary"
// (AirEventSummary: one English sentence a chat can show as it is, the same
// the API's recent events show). Besides these, each event has the fields
// below, a field being left out only when the player gave no value for it
// (channel -1, an empty text):
//
//   started                 text (the device and its rate)
//   stopping                -
//   substitute_on_air       channel, from_channel, reason, url
//   first_back              channel, from_channel, url
//   no_substitute           channel, reason, url
//   channel_error           channel, text, url
//   device_lost, device_back text (the device)
//
// Channels are numbered from 1, as the station sees them. Texts that come
// from outside (an error message, an address) are cut to kAlertTextChars.
QByteArray AlertBody(const PlayerAlert& alert, const AlertOrigin& origin);

// The longest "text", "url" or "reason" a body carries, in UTF-16 units.
inline constexpr int kAlertTextChars = 512;

// A body delivered after others were lost says how many: the field "dropped"
// and a note at the end of "summary". A body that is no JSON object is
// returned as it is.
QByteArray WithDroppedCount(const QByteArray& body, quint64 dropped);

}  // namespace qvm
