#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "base/RecentEvents.h"
#include "http/ProcessFigures.h"
#include "http/StatusSnapshot.h"

namespace qvm {

// The player's state for scripts and automation systems: what the status
// page shows, and the figures of the metrics, with numbers as numbers and
// times in ISO 8601 with their offset. Field by field in docs/api.md.
QJsonObject StatusJson(const PlayerSnapshot& snapshot, const QString& version,
                       const std::optional<ProcessFigures>& process);

// The event log's newest lines, oldest first.
QJsonObject EventsJson(const std::vector<RecentEvents::Event>& events);

// The name of a channel's state as the API and the metrics spell it.
const char* StateName(ChannelStatus status);

}  // namespace qvm
