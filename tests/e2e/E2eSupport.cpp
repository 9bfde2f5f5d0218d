/*
 * Helpers shared by the end-to-end tests. PlayerIni turns a PlayerConfig into the text of the
 * player's settings file, and Mount wraps a tone script as an MP3 mount for StreamServer.
 * WaitForChange polls the player's growing capture until one tone gives way to another, and the
 * Max* functions scan the capture in 100 ms windows. StepStreamSeconds reads from the server where
 * a script step began, and ReadLogLines collects the player's event log. A test writes the ini,
 * starts the player, then times what it hears against the server's records and the log.
 */
#include "e2e/E2eSupport.h"

#include <QDirIterator>
#include <algorithm>

#include "support/StreamServer.h"

namespace qvm::test {

QString PlayerIni(const PlayerConfig& config) {
    // Placeholders are numbered in the order the .arg calls fill them, not in the order of the
    // keys: %11 is Buffer and %16 is DeadSide. QString::arg replaces the lowest-numbered
    // placeholder still left, so each two-string call fills two at once (%8 and %9, %14 and %15).
    // A new key needs a number and an .arg call at the same rank.
    QString ini = QStringLiteral(
                      "[Setting]\n"
                      "Language=English\n"
                      "SourceMode=1\n"
                      "Log=1\n"
                      "Device=Null output\n"
                      "Bitrate=0\n"
                      "Wait=10\n"
                      "Volume=100\n"
                      "Buffer=%11\n"
                      "SilenceLevel=-36\n"
                      "SilenceTime=%1\n"
                      "RestoreTime=%2\n"
                      "BreakTime=%3\n"
                      "ConnectTime=%4\n"
                      "FadeOut=0\n"
                      "FadeIn=0\n"
                      "ChFadeOut=0\n"
                      "ChFadeIn=%5\n"
                      "SwitchMode=%6\n"
                      "SwitchBy=%7\n"
                      "TimeOut=%10\n"
                      "Delay=%12\n"
                      "RunOnChange=%8\n"
                      "RunOnRestore=%9\n"
                      "HTTPPort=%13\n"
                      "HTTPUser=%14\n"
                      "HTTPPass=%15\n"
                      "HTTPAddress=127.0.0.1\n"
                      "DeadSide=%16\n"
                      "[Channels]\n")
                      .arg(config.silenceTime)
                      .arg(config.restoreTime)
                      .arg(config.breakTime)
                      .arg(config.connectTime)
                      .arg(config.chFadeIn)
                      .arg(config.switchMode)
                      .arg(config.switchBy)
                      .arg(config.runOnChange, config.runOnRestore)
                      .arg(config.timeOut)
                      .arg(config.buffer)
                      .arg(config.delay)
                      .arg(config.httpPort)
                      .arg(config.httpUser, config.httpPass)
                      .arg(config.deadSide);
    for (int i = 0; i < config.urls.size(); ++i) {
        // A channel with no entry in config.always counts as always playing. With always = {true,
        // true, false} and three URLs, only Always3 is written as 0.
        const bool always = i >= config.always.size() || config.always[i];
        // Channels are numbered from 1 in the file, so index 0 becomes URL1. Amp is written as 0
        // for every channel.
        ini += QStringLiteral("URL%1=%2\nAlways%1=%3\nAmp%1=0\n")
                   .arg(i + 1)
                   .arg(config.urls[i])
                   .arg(always ? 1 : 0);
    }
    return ini;
}

MountSpec Mount(Script script) {
    MountSpec spec;
    spec.icyName = "E2E";
    spec.icyBr = 128;
    spec.script = std::move(script);
    return spec;
}

std::optional<double> WaitForChange(const PlayerProcess& player, double fromHz, double toHz,
                                    double from, std::chrono::milliseconds timeout) {
    ChangeOptions options;
    options.from = from;
    std::optional<double> found;
    // The predicate stores each FindChange result in found, so the value returned is the one from
    // the last capture waitForCapture offered. It is empty when no capture showed the change
    // before the timeout.
    player.waitForCapture(
        [&](const WavData& wav) {
            found = FindChange(wav, fromHz, toHz, options);
            return found.has_value();
        },
        timeout);
    return found;
}

namespace {

template <typename Measure>
double MaxOverWindows(const WavData& wav, double from, double to, Measure measure) {
    // Starting at kSilentDb makes it the floor: a range with no whole window, or with only quieter
    // windows, gives kSilentDb.
    double loudest = kSilentDb;
    // Windows are 0.1 s long and step by 0.1 s, and a window counts only if it ends by `to`. From
    // 2.0 to 2.35, the windows 2.0–2.1, 2.1–2.2 and 2.2–2.3 are measured and the partial rest is
    // skipped. When to − from is under 0.1, no window runs at all.
    for (double start = from; start + 0.1 <= to; start += 0.1) {
        const std::vector<float> window = wav.channel(-1, start, start + 0.1);
        loudest = std::max(loudest, measure(window));
    }
    return loudest;
}

}  // namespace

double MaxToneLevelDb(const WavData& wav, double hz, double from, double to) {
    return MaxOverWindows(wav, from, to, [&](const std::vector<float>& w) {
        return ToneLevelDb(w, wav.sampleRate, hz);
    });
}

double MaxRmsDb(const WavData& wav, double from, double to) {
    return MaxOverWindows(wav, from, to, [](const std::vector<float>& w) { return RmsDb(w); });
}

std::optional<double> StepStreamSeconds(const StreamServer& server, const std::string& path,
                                        std::size_t step) {
    // Only the latest connection to the path is read, so after a reconnect the step times belong
    // to the new stream.
    const auto connection = server.lastConnection(path);
    if (!connection) {
        return std::nullopt;
    }
    for (const TimelineEntry& entry : connection->timeline) {
        // The first timeline entry for the step wins. The result is empty when the connection has
        // not reached that step.
        if (entry.step == step) {
            return entry.streamSeconds;
        }
    }
    return std::nullopt;
}

QStringList ReadLogLines(const QString& folder) {
    QStringList files;
    // "Log" is appended directly to `folder`, so `folder` must end in a separator for this to name
    // its Log subfolder. Subfolders are searched as well.
    QDirIterator logs(folder + QStringLiteral("Log"), {QStringLiteral("*.log")}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        files << logs.next();
    }
    // Sorting the paths fixes the order in which files are read. Lines within a file keep their
    // order.
    files.sort();
    QStringList lines;
    for (const QString& file : files) {
        for (const QString& line : ReadLines(file)) {
            // Everything up to and including the first space is dropped, which removes the time of
            // day. A line with no space gives indexOf −1, so mid(0) keeps the line whole.
            lines << line.mid(line.indexOf(QLatin1Char(' ')) + 1).trimmed();
        }
    }
    return lines;
}

}  // namespace qvm::test
