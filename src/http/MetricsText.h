#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "http/ProcessFigures.h"
#include "http/StatusSnapshot.h"

namespace qvm {

// The player's figures in Prometheus's text format (version 0.0.4): the
// player, each channel (labelled with its number from 1 and its address
// without credentials), the sound device, the main loop, the alerts and the
// process. Counters only grow while the player runs; a channel's start
// afresh when its address changes (it is another series then).
QByteArray MetricsText(const PlayerSnapshot& snapshot, const QString& version,
                       const std::optional<ProcessFigures>& process);

// The content type of that text.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace qvm
