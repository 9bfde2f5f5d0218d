#include "core/AlertText.h"

namespace qvm {

const char* AirEventName(AlertKind kind) {
    switch (kind) {
        case AlertKind::Started:
            return "started";
        case AlertKind::Stopping:
            return "stopping";
        case AlertKind::SubstituteOnAir:
            return "substitute_on_air";
        case AlertKind::FirstBack:
            return "first_back";
        case AlertKind::NoSubstitute:
            return "no_substitute";
        case AlertKind::ChannelError:
            return "channel_error";
        case AlertKind::DeviceLost:
            return "device_lost";
        case AlertKind::DeviceBack:
            return "device_back";
    }
    return "unknown";
}

QString AirEventSummary(const PlayerAlert& a) {
    const int channel = a.channel + 1;
    const int from = a.fromChannel + 1;
    switch (a.kind) {
        case AlertKind::Started:
            return a.text.isEmpty() ? QStringLiteral("The player started")
                                    : QStringLiteral("The player started on %1").arg(a.text);
        case AlertKind::Stopping:
            return QStringLiteral("The player is stopping");
        case AlertKind::SubstituteOnAir:
            return QStringLiteral("Channel %1 took the air from channel %2 (%3)")
                .arg(channel)
                .arg(from)
                .arg(a.reason);
        case AlertKind::FirstBack:
            return a.fromChannel == a.channel
                       ? QStringLiteral("Channel %1 is audible again").arg(channel)
                       : QStringLiteral("Channel %1 took the air back from channel %2")
                             .arg(channel)
                             .arg(from);
        case AlertKind::NoSubstitute:
            return QStringLiteral("Channel %1 is on air in %2 and no substitute can take over")
                .arg(channel)
                .arg(a.reason);
        case AlertKind::ChannelError:
            return QStringLiteral("Channel %1: %2").arg(channel).arg(a.text);
        case AlertKind::DeviceLost:
            return QStringLiteral("The sound device %1 is lost: dead air until it is back")
                .arg(a.text);
        case AlertKind::DeviceBack:
            return QStringLiteral("The sound device %1 is back").arg(a.text);
    }
    return {};
}

}  // namespace qvm
