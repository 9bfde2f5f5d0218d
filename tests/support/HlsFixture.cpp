/*
 * Runs the ffmpeg CLI to write an HLS audio stream of a generated sine into a temporary folder,
 * then registers that folder with a StreamServer under a prefix. start() checks for ffmpeg and the
 * folder, writes the optional timed ID3 input, builds the command line with arguments() and
 * launches ffmpeg. For VOD it waits for ffmpeg to exit. For live it polls playlistReady() until
 * the sliding window is full and keeps the process in m_writer, which the destructor stops. The
 * folder is added to the server only when start() succeeds.
 */
#include "support/HlsFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include "support/ChildProcess.h"

#if defined(__SANITIZE_THREAD__)
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs
// in our memory until it execs, and ThreadSanitizer takes that for a fork of a
// threaded process, then kills us at the next thread the stream server starts.
// The child only execs, so nothing of a real fork's hazards applies. Every
// test that starts ffmpeg or icecast2 links this file.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

namespace qvm::test {
std::string FindFfmpeg() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toStdString();
}

HlsFixture::HlsFixture(StreamServer& server, HlsOptions options, std::string prefix)
    : m_server(server), m_options(std::move(options)), m_prefix(std::move(prefix)) {}

// The prefix is unregistered first. A live writer then gets terminate(), and kill() if it has not
// ended within 3 s. m_dir, a QTemporaryDir, removes the folder afterwards, when the members are
// destroyed.
HlsFixture::~HlsFixture() {
    m_server.remove(m_prefix);
    if (m_writer) {
        m_writer->terminate();
        if (!m_writer->waitForFinished(3000)) {
            m_writer->kill();
            m_writer->waitForFinished(3000);
        }
    }
}

std::string HlsFixture::url() const {
    return m_server.url(m_prefix + "index.m3u8");
}

std::string HlsFixture::folder() const {
    return m_dir.path().toStdString();
}

// With default options (VOD) the input is "sine=f=440:sample_rate=44100:d=20". Live mode drops the
// d= duration so the tone never ends, and adds -re to pace it in real time.
QStringList HlsFixture::arguments() const {
    const QString dir = m_dir.path();
    QString source =
        QStringLiteral("sine=f=%1:sample_rate=%2").arg(m_options.toneHz).arg(m_options.sampleRate);
    if (!m_options.live) {
        source += QStringLiteral(":d=%1").arg(m_options.seconds);
    }
    QStringList args = {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                        QStringLiteral("-loglevel"), QStringLiteral("error")};
    if (m_options.live) {
        args << QStringLiteral("-re");
    }
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << source;
    // Timed titles become a second input read from titles.ts, which start() writes before
    // launching ffmpeg. The -map options keep the tone's audio and that file's data stream, and
    // the data is copied unchanged.
    if (!m_options.titles.empty()) {
        args << QStringLiteral("-i") << dir + QStringLiteral("/titles.ts") << QStringLiteral("-map")
             << QStringLiteral("0:a") << QStringLiteral("-map") << QStringLiteral("1:d")
             << QStringLiteral("-c:d") << QStringLiteral("copy");
    }
    args << QStringLiteral("-ac") << QString::number(m_options.channels) << QStringLiteral("-c:a")
         << QString::fromStdString(m_options.codec) << QStringLiteral("-b:a")
         << QStringLiteral("%1k").arg(m_options.bitrateKbps) << QStringLiteral("-f")
         << QStringLiteral("hls") << QStringLiteral("-hls_time")
         << QString::number(m_options.segmentSeconds) << QStringLiteral("-hls_segment_filename")
         << dir + QStringLiteral("/seg%05d.ts");
    // Live: the playlist keeps liveWindow entries and ffmpeg deletes segments that leave it.
    // temp_file makes ffmpeg write each file under a temporary name and rename it when done.
    if (m_options.live) {
        args << QStringLiteral("-hls_list_size") << QString::number(m_options.liveWindow)
             << QStringLiteral("-hls_flags") << QStringLiteral("delete_segments+temp_file");
    } else {
        // VOD: a list size of 0 keeps every segment in the playlist, which is marked as a finished
        // vod playlist.
        args << QStringLiteral("-hls_list_size") << QStringLiteral("0")
             << QStringLiteral("-hls_playlist_type") << QStringLiteral("vod");
    }
    args << dir + QStringLiteral("/index.m3u8");
    return args;
}

bool HlsFixture::playlistReady() const {
    QFile playlist(m_dir.path() + QStringLiteral("/index.m3u8"));
    if (!playlist.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The playlist is ready once it lists at least liveWindow segments, counted by their #EXTINF
    // tags. A playlist that cannot be opened yet counts as not ready.
    return playlist.readAll().count("#EXTINF") >= m_options.liveWindow;
}

bool HlsFixture::start() {
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) {
        m_error = "ffmpeg is not on PATH (scripts/setup installs it)";
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = "cannot create a temporary folder";
        return false;
    }
    // The ID3 input must exist before ffmpeg starts, because arguments() points ffmpeg's second
    // input at it.
    if (!m_options.titles.empty()) {
        QFile titles(m_dir.path() + QStringLiteral("/titles.ts"));
        if (!titles.open(QIODevice::WriteOnly) ||
            titles.write(TimedId3Stream(m_options.titles)) < 0) {
            m_error = "cannot write the timed ID3 stream";
            return false;
        }
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(QString::fromStdString(ffmpeg));
    process->setArguments(arguments());
    process->setProcessChannelMode(QProcess::MergedChannels);
    EndWithParent(*process);
    process->start();
    if (!process->waitForStarted(10000)) {
        m_error = "cannot start ffmpeg: " + process->errorString().toStdString();
        return false;
    }
    // VOD: ffmpeg writes the whole stream, so it must exit normally with code 0 within 120 s. On
    // failure the tail of its merged output goes into the error.
    if (!m_options.live) {
        if (!process->waitForFinished(120000) || process->exitStatus() != QProcess::NormalExit ||
            process->exitCode() != 0) {
            m_error = "ffmpeg could not write the HLS stream: " + OutputTail(process->readAll(), 5);
            process->kill();
            process->waitForFinished(3000);
            return false;
        }
        m_server.addFolder(m_prefix, folder());
        return true;
    }
    // With the defaults this gives (5 + 3) × 2 + 10 = 26 s before the wait for the live playlist
    // gives up.
    const double limit = (m_options.liveWindow + 3) * m_options.segmentSeconds + 10.0;
    QDeadlineTimer deadline(static_cast<qint64>(limit * 1000));
    while (!playlistReady()) {
        if (process->state() != QProcess::Running) {
            m_error =
                "ffmpeg stopped writing the live HLS stream: " + OutputTail(process->readAll(), 5);
            return false;
        }
        if (deadline.hasExpired()) {
            m_error = "the live HLS playlist did not fill within " + std::to_string(limit) + " s";
            process->kill();
            process->waitForFinished(3000);
            return false;
        }
        process->waitForFinished(100);  // sleeps 100 ms unless ffmpeg ends
    }
    // Only a live writer is kept, since a VOD process has already ended by this point.
    m_writer = std::move(process);
    m_server.addFolder(m_prefix, folder());
    return true;
}

}  // namespace qvm::test
