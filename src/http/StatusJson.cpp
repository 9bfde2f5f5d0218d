/*
 * Turns a PlayerSnapshot into the status document and a list of events into the events document,
 * as Qt JSON objects. Counts become doubles, and unmeasured figures or absent channels become
 * null, so keys stay present. StatusJson writes the player-wide fields, then nested objects for
 * switches, device, main loop, alerts when configured and process figures when given, and last one
 * ChannelJson object per channel. Every time is formatted with IsoTimeWithOffset.
 */
#include "http/StatusJson.h"

#include <QJsonArray>
#include <cmath>

#include "base/Helpers.h"

namespace qvm {

namespace {

QJsonValue Number(std::uint64_t n) {
    // Exact up to 2^53, which no count of a running player reaches.
    return static_cast<double>(n);
}

// A measured figure, or null (never NaN or infinity, which JSON has not).
QJsonValue Measured(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

// A channel number from 1, or null.
QJsonValue ChannelNumber(int index, int count) {
    // For example, index 0 with count 3 gives 1, and index 3 gives null.
    return index >= 0 && index < count ? QJsonValue(index + 1) : QJsonValue();
}

// i must be below channels.size().
QJsonObject ChannelJson(const PlayerSnapshot& s, std::size_t i) {
    const ChannelSnapshot& ch = s.channels[i];
    QJsonObject o;
    o[QLatin1String("channel")] = static_cast<int>(i) + 1;
    o[QLatin1String("url")] = WithoutCredentials(ch.url);
    o[QLatin1String("state")] = QLatin1String(StateName(ch.status));
    o[QLatin1String("silent")] = ch.silent;
    o[QLatin1String("on_air")] = s.playing && static_cast<int>(i) == s.onAirIndex;
    // When playStart is above 0, the elapsed time is nowTick minus playStart, in milliseconds.
    // With nowTick 50000 and playStart 20000 that is 30 s, and playing_since is the snapshot's
    // local time minus 30 s. Otherwise both keys are null, so they are always present.
    if (ch.playStart > 0) {
        const std::int64_t ms = s.nowTick - ch.playStart;
        o[QLatin1String("play_seconds")] = static_cast<double>(ms) / 1000.0;
        o[QLatin1String("playing_since")] = IsoTimeWithOffset(s.localTime.addMSecs(-ms));
    } else {
        o[QLatin1String("play_seconds")] = QJsonValue();
        o[QLatin1String("playing_since")] = QJsonValue();
    }
    o[QLatin1String("station")] = ch.stationName;
    o[QLatin1String("bitrate")] = ch.bitrateText;
    o[QLatin1String("info")] = ch.infoLine;
    o[QLatin1String("title")] = ch.title;
    o[QLatin1String("message")] = ch.message;
    o[QLatin1String("buffered_seconds")] = ch.bufferedSeconds;
    o[QLatin1String("drift_correction_ppm")] = ch.driftPpm;
    o[QLatin1String("loudness_momentary_lufs")] = Measured(ch.loudness.momentary);
    o[QLatin1String("loudness_short_term_lufs")] = Measured(ch.loudness.shortTerm);
    o[QLatin1String("loudness_integrated_lufs")] = Measured(ch.loudness.integrated);
    o[QLatin1String("true_peak_dbtp")] = Measured(ch.loudness.truePeak);
    const ChannelCounters& c = ch.counters;
    o[QLatin1String("connections")] = Number(c.connections);
    o[QLatin1String("rejoins")] = Number(c.rejoins);
    o[QLatin1String("stalls")] = Number(c.stalls);
    // JSON keys are strings, so each error code becomes its decimal text.
    QJsonObject errors;
    for (const auto& [code, n] : c.errors) {
        errors[QString::number(code)] = Number(n);
    }
    o[QLatin1String("errors")] = errors;
    o[QLatin1String("received_bytes")] = Number(c.receivedBytes);
    o[QLatin1String("on_air_seconds")] = static_cast<double>(c.onAirMs) / 1000.0;
    o[QLatin1String("title_changes")] = Number(c.titleChanges);
    o[QLatin1String("planned_restarts")] = Number(c.plannedRestarts);
    return o;
}

}  // namespace

// These names match the state labels of the metrics page. A value outside the switch falls back to
// "stop".
const char* StateName(ChannelStatus status) {
    switch (status) {
        case ChannelStatus::Stop:
            return "stop";
        case ChannelStatus::Connect:
            return "connect";
        case ChannelStatus::Buffer:
            return "buffer";
        case ChannelStatus::Play:
            return "play";
        case ChannelStatus::Error:
            return "error";
    }
    return "stop";
}

QJsonObject StatusJson(const PlayerSnapshot& s, const QString& version,
                       const std::optional<ProcessFigures>& process) {
    const int count = static_cast<int>(s.channels.size());
    // Here playing is part of the check, so a stopped player gets a null on_air_channel and no
    // on-air channel details.
    const bool onAirValid = s.playing && s.onAirIndex >= 0 && s.onAirIndex < count;
    QJsonObject o;
    o[QLatin1String("version")] = version;
    o[QLatin1String("time")] = IsoTimeWithOffset(s.localTime);
    // A start time of 0 or less leaves the "started" key out.
    if (process && process->startTime > 0) {
        // In the offset of the snapshot: no time-zone lookup off the UI thread.
        const qint64 ms = static_cast<qint64>(process->startTime * 1000.0);
        // The snapshot's UTC offset is used, or 0 when its local time is invalid.
        o[QLatin1String("started")] = IsoTimeWithOffset(QDateTime::fromMSecsSinceEpoch(
            ms, Qt::OffsetFromUTC, s.localTime.isValid() ? s.localTime.offsetFromUtc() : 0));
    }
    o[QLatin1String("playing")] = s.playing;
    o[QLatin1String("on_air_channel")] = onAirValid ? QJsonValue(s.onAirIndex + 1) : QJsonValue();
    // Only a restoreFloor of 1 or more, while playing, gives a number, counted from 1:
    // restoreFloor 2 gives 3.
    o[QLatin1String("manual_channel")] =
        s.playing && s.restoreFloor >= 1 ? ChannelNumber(s.restoreFloor, count) : QJsonValue();
    const ChannelSnapshot* onAir =
        onAirValid ? &s.channels[static_cast<std::size_t>(s.onAirIndex)] : nullptr;
    o[QLatin1String("air_audible")] =
        onAir != nullptr && onAir->status == ChannelStatus::Play && !onAir->silent;
    // Same rule as the metrics gauge: a substitute is any on-air index above restoreFloor.
    o[QLatin1String("substitute_on_air")] = onAirValid && s.onAirIndex > s.restoreFloor;
    o[QLatin1String("no_substitute")] = s.playing && s.noSubstitute;
    o[QLatin1String("volume")] = s.volume;
    if (onAir != nullptr) {
        o[QLatin1String("station")] = onAir->stationName;
        o[QLatin1String("bitrate")] = onAir->bitrateText;
        o[QLatin1String("title")] = onAir->title;
    } else {
        o[QLatin1String("station")] = QJsonValue();
        o[QLatin1String("bitrate")] = QJsonValue();
        o[QLatin1String("title")] = QJsonValue();
    }

    QJsonObject switches;
    switches[QLatin1String("silence")] = Number(s.switches.silence);
    switches[QLatin1String("break")] = Number(s.switches.breaks);
    switches[QLatin1String("manual")] = Number(s.switches.manual);
    switches[QLatin1String("restored")] = Number(s.switches.restored);
    switches[QLatin1String("planned")] = Number(s.switches.planned);
    o[QLatin1String("switches")] = switches;

    QJsonObject device;
    device[QLatin1String("name")] = s.device;
    device[QLatin1String("lost")] = s.health.deviceLost;
    device[QLatin1String("losses")] = Number(s.health.deviceLosses);
    device[QLatin1String("late_periods")] = Number(s.health.latePeriods);
    o[QLatin1String("device")] = device;

    QJsonObject loop;
    loop[QLatin1String("longest_gap_seconds")] =
        static_cast<double>(s.health.longestTickGapMs) / 1000.0;
    loop[QLatin1String("longest_tick_seconds")] =
        static_cast<double>(s.health.longestTickMs) / 1000.0;
    o[QLatin1String("main_loop")] = loop;

    // The alerts object is omitted entirely when alerts are not configured.
    if (s.alertsConfigured) {
        QJsonObject alerts;
        alerts[QLatin1String("delivered")] = Number(s.alerts.delivered);
        alerts[QLatin1String("failed_attempts")] = Number(s.alerts.failed);
        alerts[QLatin1String("dropped")] = Number(s.alerts.dropped);
        alerts[QLatin1String("waiting")] = Number(s.alerts.waiting);
        o[QLatin1String("alerts")] = alerts;
    }

    // Only four of the process figures appear here.
    if (process) {
        QJsonObject p;
        p[QLatin1String("cpu_seconds")] = process->cpuSeconds;
        p[QLatin1String("resident_memory_bytes")] = Number(process->residentBytes);
        p[QLatin1String("open_fds")] = Number(process->openFds);
        p[QLatin1String("threads")] = Number(process->threads);
        o[QLatin1String("process")] = p;
    }

    QJsonArray channels;
    for (std::size_t i = 0; i < s.channels.size(); ++i) {
        channels.append(ChannelJson(s, i));
    }
    o[QLatin1String("channels")] = channels;
    return o;
}

QJsonObject EventsJson(const std::vector<RecentEvents::Event>& events) {
    QJsonArray list;
    for (const RecentEvents::Event& e : events) {
        QJsonObject o;
        o[QLatin1String("number")] = Number(e.number);
        o[QLatin1String("time")] = IsoTimeWithOffset(e.time);
        o[QLatin1String("kind")] = e.kind;
        // A negative channel means the event has no channel, and gives null; otherwise the number
        // counts from 1.
        o[QLatin1String("channel")] = e.channel >= 0 ? QJsonValue(e.channel + 1) : QJsonValue();
        o[QLatin1String("text")] = e.text;
        list.append(o);
    }
    QJsonObject o;
    o[QLatin1String("events")] = list;
    return o;
}

}  // namespace qvm
