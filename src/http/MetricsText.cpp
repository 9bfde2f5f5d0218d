/*
 * Builds the whole metrics page in one pass over a PlayerSnapshot, in a fixed order: build info,
 * player-wide gauges, switches by reason, device and main-loop health, the alert figures when
 * alerts are configured, the per-channel families, then the process figures when given. Writer
 * appends every line to the one buffer, and a family's HELP and TYPE header is written once, ahead
 * of its samples. For that reason the per-channel figures are written family by family, with all
 * channels inside each. Each channel's label text is built once and reused. Each channel-wide
 * figure comes from an entry of kChannelFamilies, a function that reads one figure for a channel
 * index.
 */
#include "http/MetricsText.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/Helpers.h"

namespace qvm {

namespace {

// A label value as the format wants it: backslash, double quote and line
// feed escaped. Whatever a channel's address holds stays inside its quotes.
void AppendLabelValue(QByteArray& out, const QString& value) {
    // Escaping works on the UTF-8 bytes. Multi-byte sequences hold only bytes of 0x80 and above,
    // so they never match these three and pass through unchanged. For example, a"b becomes a\"b.
    const QByteArray utf8 = value.toUtf8();
    for (const char c : utf8) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

// Holds a reference to the caller's buffer, so it must not outlive it. Each sample line is the
// name, the labels in braces if there are any, a blank and the value.
class Writer {
  public:
    explicit Writer(QByteArray& out) : m_out(out) {}

    void family(const char* name, const char* type, const char* help) {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }
    // One sample; `labels` already formatted (`channel="1",url="…"`), or empty.
    void sample(const char* name, const QByteArray& labels, double value) {
        begin(name, labels);
        m_out += QByteArray::number(value, 'g', 15);
        m_out += '\n';
    }
    void sample(const char* name, const QByteArray& labels, std::uint64_t value) {
        begin(name, labels);
        m_out += QByteArray::number(static_cast<qulonglong>(value));
        m_out += '\n';
    }
    void sample(const char* name, const QByteArray& labels, bool value) {
        begin(name, labels);
        m_out += value ? "1\n" : "0\n";
    }
    // A gauge or counter of the player alone.
    template <typename T>
    void single(const char* name, const char* type, const char* help, T value) {
        family(name, type, help);
        sample(name, {}, value);
    }

  private:
    // Braces are written only for non-empty labels, so an unlabelled sample comes out as "name
    // value".
    void begin(const char* name, const QByteArray& labels) {
        m_out += name;
        if (!labels.isEmpty()) {
            m_out += '{';
            m_out += labels;
            m_out += '}';
        }
        m_out += ' ';
    }
    QByteArray& m_out;
};

// The order of this table is the order of each channel's state series. A channel whose status is
// one of these five gets 1 on that series and 0 on the other four.
constexpr std::array<std::pair<ChannelStatus, const char*>, 5> kStates{{
    {ChannelStatus::Stop, "stop"},
    {ChannelStatus::Connect, "connect"},
    {ChannelStatus::Buffer, "buffer"},
    {ChannelStatus::Play, "play"},
    {ChannelStatus::Error, "error"},
}};

// What a channel-wide figure is, and how it is read from a channel.
struct ChannelFamily {
    const char* name;
    const char* type;
    const char* help;
    // Captureless lambdas convert to this pointer, so every entry shares one signature. A NaN or
    // infinite result means the figure is not measured, and that sample is skipped.
    double (*value)(const PlayerSnapshot&, std::size_t index);
};

// Turns a counter into a double so that counters fit the table's one signature. The value is exact
// up to 2^53.
double Count(std::uint64_t n) {
    return static_cast<double>(n);
}

// Entries are written in this order. Each one is called for every index below channels.size().
const ChannelFamily kChannelFamilies[] = {
    {"qvm_channel_on_air", "gauge", "1 for the channel on air while the player plays.",
     [](const PlayerSnapshot& s, std::size_t i) {
         // A stopped player gives 0 on every channel, even while onAirIndex still points at one.
         return s.playing && static_cast<int>(i) == s.onAirIndex ? 1.0 : 0.0;
     }},
    {"qvm_channel_silent", "gauge", "1 while the channel is found silent.",
     [](const PlayerSnapshot& s, std::size_t i) { return s.channels[i].silent ? 1.0 : 0.0; }},
    {"qvm_channel_buffered_seconds", "gauge", "Seconds of audio the channel's buffer holds.",
     [](const PlayerSnapshot& s, std::size_t i) { return s.channels[i].bufferedSeconds; }},
    {"qvm_channel_drift_correction_ppm", "gauge",
     "How far the drift control takes the stream from its nominal rate, in millionths.",
     [](const PlayerSnapshot& s, std::size_t i) { return s.channels[i].driftPpm; }},
    // The loudness figures are NaN while not measured: those series are left out.
    {"qvm_channel_loudness_momentary_lufs", "gauge",
     "Loudness over the last 400 ms (EBU R128 momentary), in LUFS; -70 is that or quieter.",
     [](const PlayerSnapshot& s, std::size_t i) { return s.channels[i].loudness.momentary; }},
    {"qvm_channel_loudness_short_term_lufs", "gauge",
     "Loudness over the last 3 s (EBU R128 short-term), in LUFS; -70 is that or quieter.",
     [](const PlayerSnapshot& s, std::size_t i) { return s.channels[i].loudness.shortTerm; }},
    {"qvm_channel_loudness_integrated_lufs", "gauge",
     "Gated loudness over the last 10 minutes (BS.1770 gating), in LUFS.",
     [](const PlayerSnapshot& s, std::size_t i) { return s.channels[i].loudness.integrated; }},
    {"qvm_channel_true_peak_dbtp", "gauge",
     "The highest true peak over the last 10 minutes, in dBTP; measured on air only.",
     [](const PlayerSnapshot& s, std::size_t i) { return s.channels[i].loudness.truePeak; }},
    {"qvm_channel_connections_total", "counter", "Connections made to the stream.",
     [](const PlayerSnapshot& s, std::size_t i) {
         return Count(s.channels[i].counters.connections);
     }},
    {"qvm_channel_rejoins_total", "counter",
     "Lost connections restored before anyone could hear it.",
     [](const PlayerSnapshot& s, std::size_t i) { return Count(s.channels[i].counters.rejoins); }},
    {"qvm_channel_stalls_total", "counter", "Times the playing stream ran dry.",
     [](const PlayerSnapshot& s, std::size_t i) { return Count(s.channels[i].counters.stalls); }},
    {"qvm_channel_received_bytes_total", "counter", "Bytes taken from the stream's server.",
     [](const PlayerSnapshot& s, std::size_t i) {
         return Count(s.channels[i].counters.receivedBytes);
     }},
    {"qvm_channel_on_air_seconds_total", "counter",
     "Seconds the channel was on air while the player played.",
     [](const PlayerSnapshot& s, std::size_t i) {
         // Milliseconds become seconds: 90500 gives 90.5.
         return static_cast<double>(s.channels[i].counters.onAirMs) / 1000.0;
     }},
    {"qvm_channel_title_changes_total", "counter", "New titles in the stream's metadata.",
     [](const PlayerSnapshot& s, std::size_t i) {
         return Count(s.channels[i].counters.titleChanges);
     }},
    {"qvm_channel_planned_restarts_total", "counter", "Planned restarts of the stream begun.",
     [](const PlayerSnapshot& s, std::size_t i) {
         return Count(s.channels[i].counters.plannedRestarts);
     }},
};

}  // namespace

QByteArray MetricsText(const PlayerSnapshot& s, const QString& version,
                       const std::optional<ProcessFigures>& process) {
    QByteArray out;
    // A size estimate only: 2048 bytes for the player-wide part and 3072 per channel, so 4
    // channels reserve 14336 bytes. The buffer still grows past this if needed.
    out.reserve(2048 + static_cast<qsizetype>(s.channels.size()) * 3072);
    Writer w(out);

    // The version goes through the same escaping as the addresses: version 1.2 gives
    // version="1.2".
    QByteArray versionLabel = "version=\"";
    AppendLabelValue(versionLabel, version);
    versionLabel += '"';
    w.family("qvm_build_info", "gauge", "The player's version; always 1.");
    // The explicit uint64 picks the integer overload, so the line ends in "1".
    w.sample("qvm_build_info", versionLabel, std::uint64_t{1});

    const int count = static_cast<int>(s.channels.size());
    // The index is checked before it is dereferenced. -1, or an index at or beyond count, leaves
    // onAir null, and every figure below that needs the channel reads 0.
    const bool onAirValid = s.onAirIndex >= 0 && s.onAirIndex < count;
    const ChannelSnapshot* onAir =
        onAirValid ? &s.channels[static_cast<std::size_t>(s.onAirIndex)] : nullptr;
    w.single("qvm_playing", "gauge", "1 while the output is on.", s.playing);
    // The number counts from 1: a playing player with onAirIndex 2 gives 3, and a stopped one
    // gives 0.
    w.single("qvm_on_air_channel", "gauge",
             "The number of the channel on air (from 1); 0 while the player is stopped.",
             static_cast<std::uint64_t>(s.playing && onAirValid ? s.onAirIndex + 1 : 0));
    w.single(
        "qvm_air_audible", "gauge",
        "1 while the player plays a channel on air that plays and is not found silent.",
        s.playing && onAir != nullptr && onAir->status == ChannelStatus::Play && !onAir->silent);
    // A substitute is any channel after restoreFloor. With restoreFloor 0, onAirIndex 1 gives 1
    // and onAirIndex 0 gives 0.
    w.single("qvm_substitute_on_air", "gauge",
             "1 while a substitute holds the air: a channel after the first (or the one chosen).",
             s.playing && onAirValid && s.onAirIndex > s.restoreFloor);
    w.single("qvm_no_substitute", "gauge",
             "1 while the channel on air has failed and no substitute could take over.",
             s.playing && s.noSubstitute);

    // One header, then five samples. Their labels are fixed literals and need no escaping.
    w.family("qvm_switches_total", "counter", "Changes of the channel on air, by reason.");
    const std::pair<const char*, std::uint64_t> reasons[] = {
        {"reason=\"silence\"", s.switches.silence}, {"reason=\"break\"", s.switches.breaks},
        {"reason=\"manual\"", s.switches.manual},   {"reason=\"restored\"", s.switches.restored},
        {"reason=\"planned\"", s.switches.planned},
    };
    for (const auto& [label, value] : reasons) {
        w.sample("qvm_switches_total", QByteArray(label), value);
    }

    w.single("qvm_device_lost", "gauge", "1 while the sound device does not take the mix.",
             s.health.deviceLost);
    w.single("qvm_device_losses_total", "counter", "Times the sound device was lost.",
             s.health.deviceLosses);
    w.single("qvm_device_late_periods_total", "counter",
             "Periods the sound device played without a mix ready.", s.health.latePeriods);
    w.single("qvm_main_loop_longest_gap_seconds", "gauge",
             "The longest time between two ticks of the main loop.",
             static_cast<double>(s.health.longestTickGapMs) / 1000.0);
    w.single("qvm_main_loop_longest_tick_seconds", "gauge", "The longest tick of the main loop.",
             static_cast<double>(s.health.longestTickMs) / 1000.0);
    // Without alerts configured these series are absent from the page, not written as zeros.
    if (s.alertsConfigured) {
        w.single("qvm_alerts_delivered_total", "counter", "Alerts the webhook took.",
                 s.alerts.delivered);
        w.single("qvm_alerts_failed_attempts_total", "counter",
                 "Attempts to post an alert that failed.", s.alerts.failed);
        w.single("qvm_alerts_dropped_total", "counter",
                 "Alerts given up: refused, too old or without room to wait.", s.alerts.dropped);
        w.single("qvm_alerts_waiting", "gauge", "Alerts waiting to be posted.", s.alerts.waiting);
    }

    // Each channel's labels, once.
    std::vector<QByteArray> labels;
    labels.reserve(s.channels.size());
    // For example, the second channel gets channel="2",url="…", where the address has its
    // credentials removed and is escaped before it is quoted.
    for (int i = 0; i < count; ++i) {
        QByteArray l = "channel=\"" + QByteArray::number(i + 1) + "\",url=\"";
        AppendLabelValue(l, WithoutCredentials(s.channels[static_cast<std::size_t>(i)].url));
        l += '"';
        labels.push_back(std::move(l));
    }
    // With no channels, no channel family appears, not even a header.
    if (count > 0) {
        w.family("qvm_channel_state", "gauge",
                 "1 for the state the channel is in (stop, connect, buffer, play, error).");
        for (std::size_t i = 0; i < labels.size(); ++i) {
            for (const auto& [status, name] : kStates) {
                // The state label is appended to the channel's labels, giving
                // channel="1",url="…",state="play".
                w.sample("qvm_channel_state", labels[i] + ",state=\"" + name + '"',
                         s.channels[i].status == status);
            }
        }
        for (const ChannelFamily& f : kChannelFamilies) {
            // A figure that is not measured is left out; a family without any
            // is left out whole.
            bool any = false;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                const double v = f.value(s, i);
                if (!std::isfinite(v)) {
                    continue;
                }
                // std::exchange returns the old flag, so the header is written just before the
                // first finite sample. If channel 1's loudness is NaN and channel 2's is finite,
                // the header comes first, followed by channel 2's sample alone. A family with no
                // finite value writes nothing.
                if (!std::exchange(any, true)) {
                    w.family(f.name, f.type, f.help);
                }
                w.sample(f.name, labels[i], v);
            }
        }
        // This header is written whenever there is a channel, even when no channel has met an
        // error.
        w.family("qvm_channel_errors_total", "counter",
                 "Errors the channel met, by code (as the log names them).");
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // One sample per error code that a channel has a count for; the code is a numeric
            // label.
            for (const auto& [code, n] : s.channels[i].counters.errors) {
                w.sample("qvm_channel_errors_total",
                         labels[i] + ",code=\"" + QByteArray::number(code) + '"', n);
            }
        }
    }

    if (process) {
        w.single("process_cpu_seconds_total", "counter", "User and system CPU time spent.",
                 process->cpuSeconds);
        w.single("process_start_time_seconds", "gauge",
                 "Start time of the process since the epoch.", process->startTime);
        w.single("process_resident_memory_bytes", "gauge", "Resident memory size.",
                 process->residentBytes);
        w.single("process_virtual_memory_bytes", "gauge", "Virtual memory size.",
                 process->virtualBytes);
        w.single("process_open_fds", "gauge", "Open file descriptors.", process->openFds);
        // A limit of 0 leaves the series out. ReadProcessFigures sets 0 for an unlimited soft
        // limit, and the field stays 0 when getrlimit fails.
        if (process->maxFds > 0) {
            w.single("process_max_fds", "gauge", "Limit on open file descriptors.",
                     process->maxFds);
        }
        w.single("process_threads", "gauge", "Threads of the process.", process->threads);
    }
    return out;
}

}  // namespace qvm
