/*
 * Builds a chained Ogg test file by having ffmpeg encode each OggLink as its own Ogg file and
 * appending those files' bytes in link order into one output file. It returns the average byte
 * rate over the links' requested durations. Any failure returns 0 and leaves the reason in
 * `error`.
 */
#include "support/ChainedOgg.h"

#include <QFile>
#include <QProcess>

#include "support/ChildProcess.h"
#include "support/HlsFixture.h"

namespace qvm::test {

int WriteChainedOgg(const QString& path, const std::string& codec,
                    const std::vector<OggLink>& links, std::string& error) {
    // An empty result is taken to mean no ffmpeg executable was found.
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) {
        error = "ffmpeg is not on PATH (scripts/setup installs it)";
        return 0;
    }
    QByteArray chained;
    double seconds = 0.0;
    for (std::size_t i = 0; i < links.size(); ++i) {
        const OggLink& link = links[i];
        // Each link gets its own part file next to the output, e.g. "out.ogg.0.ogg",
        // "out.ogg.1.ogg".
        const QString part = path + QStringLiteral(".%1.ogg").arg(i);
        QProcess process;
        process.setProgram(QString::fromStdString(ffmpeg));
        // The tone comes from ffmpeg's lavfi sine source at 48000 Hz with the link's frequency and
        // duration, is encoded as two channels with `codec`, and carries the link's title and
        // artist as metadata. "-y" lets a leftover part file from an earlier run be overwritten.
        process.setArguments(
            {QStringLiteral("-hide_banner"),
             QStringLiteral("-nostdin"),
             QStringLiteral("-loglevel"),
             QStringLiteral("error"),
             QStringLiteral("-y"),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("sine=f=%1:d=%2:sample_rate=48000").arg(link.toneHz).arg(link.seconds),
             QStringLiteral("-ac"),
             QStringLiteral("2"),
             QStringLiteral("-c:a"),
             QString::fromStdString(codec),
             QStringLiteral("-metadata"),
             QStringLiteral("title=") + QString::fromStdString(link.title),
             QStringLiteral("-metadata"),
             QStringLiteral("artist=") + QString::fromStdString(link.artist),
             QStringLiteral("-f"),
             QStringLiteral("ogg"),
             part});
        // Merging stderr into stdout lets readAll() below pick up ffmpeg's error text.
        process.setProcessChannelMode(QProcess::MergedChannels);
        EndWithParent(process);
        process.start();
        // A run still going after 60 s, a crash or a non-zero exit code all count as failure.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            error = "ffmpeg could not write an Ogg link: " + OutputTail(process.readAll(), 5);
            return 0;
        }
        QFile file(part);
        if (!file.open(QIODevice::ReadOnly)) {
            error = "cannot read " + part.toStdString();
            return 0;
        }
        chained += file.readAll();
        // The duration is the requested one, not measured from the encoded file.
        seconds += link.seconds;
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(chained) != chained.size()) {
        error = "cannot write " + path.toStdString();
        return 0;
    }
    // For example, two 4 s links that come to 64000 bytes give 64000 / 8 = 8000. The division is
    // truncated to int, and no links give 0.
    return seconds > 0.0 ? static_cast<int>(chained.size() / seconds) : 0;
}

}  // namespace qvm::test
