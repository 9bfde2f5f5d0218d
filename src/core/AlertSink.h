#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace qvm {

// What a station must hear of at once, even when nobody looks at the player.
enum class AlertKind : std::uint8_t {
    Started,          // the player started (its output runs or waits for the device)
    Stopping,         // the player is shutting down
    SubstituteOnAir,  // a substitute took the air from a failing channel
    FirstBack,        // a channel of higher priority took the air back
    NoSubstitute,     // the channel on air failed and nothing could take over
    ChannelError,     // a channel reported an error it had not reported just before
    DeviceLost,       // the sound device stopped taking the mix
    DeviceBack,       // and took it again
};

// One alert, as the player saw it on the UI thread.
struct PlayerAlert {
    explicit PlayerAlert(AlertKind alertKind = AlertKind::Started, int channelIndex = -1)
        : kind(alertKind), channel(channelIndex) {}

    AlertKind kind;
    QDateTime time;        // local time with its offset from UTC
    int channel = -1;      // the channel concerned (index from 0): the one taking the air,
                           // failing or in error; -1 for none
    int fromChannel = -1;  // SubstituteOnAir, FirstBack: the channel that had the air
    QString reason;        // SubstituteOnAir, NoSubstitute: "silence" or "break"
    QString url;           // the channel's address, without credentials
    QString text;          // ChannelError: the message; DeviceLost/Back: the device
};

// How the alerts have fared so far; each count only grows, except `waiting`.
struct AlertFigures {
    std::uint64_t delivered = 0;  // taken by the receiver (an answer 2xx)
    std::uint64_t failed = 0;     // attempts that failed (to be retried or not)
    std::uint64_t dropped = 0;    // given up: refused, too old, or no room to wait
    std::uint64_t waiting = 0;    // queued now
};

// Where the player sends its alerts. The call never waits: sending, and a
// receiver that hangs or refuses, are the sink's business. UI thread only.
class AlertSink {
  public:
    virtual ~AlertSink() = default;
    virtual void Alert(const PlayerAlert& alert) = 0;
    // Any thread.
    virtual AlertFigures Figures() const { return {}; }
};

}  // namespace qvm
