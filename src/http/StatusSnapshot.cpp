/*
 * Copies the player's state into a fresh PlayerSnapshot on the calling thread: settings, player
 * flags, one ChannelSnapshot per channel in channel order, and the monitoring figures. The HTTP
 * side then reads a value that no longer changes.
 */
#include "http/StatusSnapshot.h"

#include "base/TimeBase.h"
#include "channel/Silence.h"
#include "core/Player.h"
#include "http/ServerNames.h"

namespace qvm {

std::shared_ptr<const PlayerSnapshot> TakeSnapshot(Player& player) {
    auto snapshot = std::make_shared<PlayerSnapshot>();
    const PlayerSettings& s = player.configuration().settings;
    snapshot->playing = player.Playing();
    snapshot->onAirIndex = player.OnAirIndex();
    snapshot->restoreFloor = player.RestoreFloor();
    // The status page subtracts each channel's playStart from this tick to get its play time.
    snapshot->nowTick = static_cast<std::int64_t>(TickCount64());
    const QDateTime now = QDateTime::currentDateTime();
    snapshot->localTime = now.toOffsetFromUtc(now.offsetFromUtc());
    snapshot->user = s.HTTPUser;
    snapshot->password = s.HTTPPass;
    snapshot->refresh = s.HTTPRefresh;
    snapshot->hosts = AllowedHostNames(s.HTTPHosts);
    snapshot->channels.reserve(static_cast<std::size_t>(player.ChannelCount()));
    for (int i = 0; i < player.ChannelCount(); ++i) {
        const TfrChannelForm& ch = player.Channel(i);
        snapshot->channels.push_back(
            {ch.Status(), ch.Silence().Mode() == TSilence::WatchSound, ch.URL(), ch.StationName(),
             ch.BitrateText(), ch.Title(), ch.Message(), ch.InfoLine(), ch.PlayStart(),
             ch.BufferedSeconds(), ch.DriftPpm(), ch.Counters(), ch.Loudness()});
    }
    snapshot->noSubstitute = player.SilenceState();
    snapshot->volume = player.VolumePosition();
    snapshot->device = s.Device;
    snapshot->switches = player.Switches();
    snapshot->health = player.Health();
    snapshot->alertsConfigured = player.AlertsConfigured();
    snapshot->alerts = player.Alerts();
    return snapshot;
}

}  // namespace qvm
