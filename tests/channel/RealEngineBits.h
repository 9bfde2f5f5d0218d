#pragma once

// What the channel tests on the real engine share: the null output's device
// number, and the event log's lines as the channel wrote them.

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <chrono>

#include "audio/AudioEngine.h"
#include "base/EventLog.h"

namespace qvm::test {

// The number of the engine's "Null output" device; 0 when there is none.
inline int NullOutputDevice(audio::IAudioEngine& engine) {
    int device = 0;
    audio::DeviceInfo info;
    for (int d = 1; engine.GetDeviceInfo(d, info); ++d) {
        device = info.name == "Null output" ? d : device;
    }
    return device;
}

// Today's lines of `log` once everything logged is written, without the time
// of day in front.
inline QStringList LogLinesWithoutTime(EventLog& log) {
    log.flush(std::chrono::seconds(5));
    QFile f(log.pathFor(QDateTime::currentDateTime()));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            const QString text = QString::fromUtf8(line).trimmed();
            lines << text.mid(text.indexOf(QLatin1Char(' ')) + 1);
        }
    }
    return lines;
}

}  // namespace qvm::test
