/*
 * Runs a copy of the built player as a child process in a folder of its own, then inspects what it
 * leaves there. The constructor copies the executable and every matching language file from the
 * binary folder. writeIni and the setters prepare the settings and environment before start
 * launches the player headless, with its output sent to files. terminate or waitForExit then end
 * the run. Captured audio and output are read back from the folder by polling, and the free
 * helpers write scripts, read lines and poll conditions with the same check-deadline-then-sleep
 * loop.
 */
#include "e2e/PlayerProcess.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <stdexcept>
#include "support/ChildProcess.h"

namespace qvm::test {

namespace {

// A non-empty QVM_INSTALL_DIR wins; otherwise the directory compiled in as QVM_E2E_BIN_DIR is
// used.
QString BinaryFolder() {
    const QByteArray fromEnv = qgetenv("QVM_INSTALL_DIR");
    return QString::fromLocal8Bit(fromEnv.isEmpty() ? QByteArray(QVM_E2E_BIN_DIR) : fromEnv);
}

// The target is removed first because QFile::copy fails when the destination already exists, so
// copying again into the same folder would throw.
void CopyOrThrow(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        throw std::runtime_error("cannot copy " + from.toStdString() + " to " + to.toStdString());
    }
}

}  // namespace

// Paths are built by plain concatenation, so the folder must end in '/', e.g. "/tmp/t/" +
// "QVMirelta".
PlayerProcess::PlayerProcess(QString folder) : m_folder(std::move(folder)) {
    const QDir bin(BinaryFolder());
    replaceExecutable();
    // Sorted by name so the copies happen in a fixed order; finding no match throws rather than
    // leaving a player with no language files.
    const QStringList languages =
        bin.entryList({QStringLiteral("QVMirelta.*.lng")}, QDir::Files, QDir::Name);
    if (languages.isEmpty()) {
        throw std::runtime_error("no language files beside the built player");
    }
    for (const QString& name : languages) {
        CopyOrThrow(bin.filePath(name), m_folder + name);
    }
}

void PlayerProcess::replaceExecutable() const {
    CopyOrThrow(QDir(BinaryFolder()).filePath(QStringLiteral("QVMirelta")), executable());
    // Owner execute is added to whatever permissions the copy carried, so start can run it.
    QFile::setPermissions(executable(), QFile::permissions(executable()) | QFile::ExeOwner);
}

// Only a process still running is killed, and the wait of up to 5 s lets it end before the
// QProcess member is destroyed.
PlayerProcess::~PlayerProcess() {
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void PlayerProcess::writeIni(const QString& text) const {
    QFile file(m_folder + QStringLiteral("QVMirelta.ini"));
    // Truncate replaces any earlier settings; a failed open and a failed write both throw.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        throw std::runtime_error("cannot write the settings file");
    }
}

bool PlayerProcess::start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QVMIRELTA_CAPTURE_WAV"), capturePath());
    // m_env goes in after the defaults, so a test can override the platform or the capture path;
    // the removals run last and win over both.
    env.insert(m_env);
    for (const QString& name : m_unset) {
        env.remove(name);
    }
    m_process.setProcessEnvironment(env);
    // Files rather than pipes: nobody reads a pipe while the test sleeps, and a
    // full pipe would stall the player.
    m_process.setStandardOutputFile(m_folder + QStringLiteral("stdout.txt"));
    m_process.setStandardErrorFile(m_folder + QStringLiteral("stderr.txt"));
    m_process.setWorkingDirectory(m_folder);
    EndWithParent(m_process);
    // This modifier repeats the parent-death signal alongside the limit, because a later
    // setChildProcessModifier replaces an earlier one.
    if (m_fileLimit) {
        // Set in the child before the player runs, with EndWithParent's part.
        m_process.setChildProcessModifier([limit = *m_fileLimit] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    }
    if (m_launcher.isEmpty()) {
        m_process.start(executable(), {});
    } else {
        // The launcher's first word is the program, then its other words, then the player's path,
        // e.g. {"env","A=1"} runs env A=1 <folder>QVMirelta.
        m_process.start(m_launcher.first(), m_launcher.mid(1) << executable());
    }
    return m_process.waitForStarted(10000);
}

bool PlayerProcess::waitForExit(std::chrono::milliseconds bound) {
    if (!running()) {
        return true;
    }
    return m_process.waitForFinished(static_cast<int>(bound.count()));
}

::testing::AssertionResult PlayerProcess::terminate(std::chrono::milliseconds bound, int signo) {
    // A process that has already ended fails with its exit code and the tail of its output, since
    // no signal was delivered.
    if (!running()) {
        return ::testing::AssertionFailure()
               << "the player had already ended (code " << m_process.exitCode() << ")\n"
               << output().toStdString();
    }
    ::kill(static_cast<pid_t>(m_process.processId()), signo);
    if (!m_process.waitForFinished(static_cast<int>(bound.count()))) {
        return ::testing::AssertionFailure()
               << "the player did not end within " << bound.count() << " ms of signal " << signo;
    }
    // A crash and a non-zero code both count as failure.
    if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
        return ::testing::AssertionFailure()
               << "the player ended with status " << m_process.exitStatus() << " code "
               << m_process.exitCode() << "\n"
               << output().toStdString();
    }
    return ::testing::AssertionSuccess();
}

QString PlayerProcess::output() const {
    QString text;
    // Each file adds at most its last 4000 bytes; a file that cannot be opened is skipped.
    for (const char* name : {"stdout.txt", "stderr.txt"}) {
        QFile file(m_folder + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll().right(4000));
        }
    }
    return text;
}

std::optional<WavData> PlayerProcess::capture() const {
    return ReadWav(capturePath().toStdString());
}

std::optional<WavData> PlayerProcess::waitForCapture(
    const std::function<bool(const WavData&)>& ready, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<WavData> wav;
    for (;;) {
        wav = capture();
        // A capture whose sample rate is still zero is treated as not yet ready, and `ready` is
        // not called on it.
        if (wav && wav->sampleRate > 0 && ready(*wav)) {
            return wav;
        }
        // The deadline is checked after each read, so at least one read happens; on timeout the
        // last read is returned, possibly empty.
        if (std::chrono::steady_clock::now() >= deadline) {
            return wav;
        }
        QThread::msleep(250);
    }
}

QString WriteAppendScript(const QString& folder, const QString& name, const QString& word,
                          const QString& target) {
    const QString path = folder + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write a script");
    }
    // The target is single-quoted in the script; the word is not.
    file.write(QStringLiteral("#!/bin/sh\necho %1 >> '%2'\n").arg(word, target).toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList ReadLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // SkipEmptyParts drops blank lines, including the empty piece after a final newline.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds returns true even
    // with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

}  // namespace qvm::test
