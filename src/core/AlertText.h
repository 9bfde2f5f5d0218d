#pragma once

#include <QString>

#include "core/AlertSink.h"

namespace qvm {

// The name of an alert's kind as the webhook and the API spell it
// ("substitute_on_air").
const char* AirEventName(AlertKind kind);

// One sentence in English that a chat or a pager can show as it is:
// "Channel 2 took the air from channel 1 (silence)".
QString AirEventSummary(const PlayerAlert& alert);

}  // namespace qvm
