#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <chrono>

#include "base/Helpers.h"
#include "base/LinkFolder.h"

namespace qvm {

namespace {

// Nobody but the user may open the file: whoever can open it can lock it,
// and a read lock of another program would keep every player from starting.
// A file an older version left readable to all is closed to others now.
int OpenLockFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        ::fchmod(fd, st.st_mode & 0700);
    }
    return fd;
}

enum class LockState { Taken, HeldByCopy, HeldByOther };

// The whole file, write-locked on this open file description. A running copy
// holds the same write lock; anything else in the way is a read lock (or a
// write lock in a byte range of its own) that only another program can hold.
LockState LockWhole(int fd) {
    // A holder may let go between the attempt and the question: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
            return LockState::Taken;
        }
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
            return LockState::HeldByOther;
        }
        if (probe.l_type == F_WRLCK && probe.l_start == 0 && probe.l_len == 0) {
            return LockState::HeldByCopy;
        }
        if (probe.l_type != F_UNLCK) {
            return LockState::HeldByOther;
        }
    }
    return LockState::HeldByOther;
}

// The pid the holder wrote into the file; 0 while it has not.
pid_t ReadHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
}

void WriteOwnPid(int fd) {
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.constData(), pid.size(), 0);
    }
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) {
        ::close(m_fd);  // releases the lock; the file stays for the next start
    }
}

QString InstanceLock::PathFor(const QString& executablePath) {
    return executablePath + QStringLiteral(".lock");
}

namespace {

// Beside the executable first; a folder that cannot take the file (a read-only
// installation) sends it to the user's link folder.
QString FallbackPath(const QString& executablePath) {
    const QString folder = PrepareLinkFolder(nullptr);
    if (folder.isEmpty()) {
        return {};
    }
    const QByteArray key =
        QCryptographicHash::hash(AsciiUpper(executablePath).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return folder + QStringLiteral("instance-") + QString::fromLatin1(key) +
           QStringLiteral(".lock");
}

}  // namespace

pid_t InstanceLock::Holder(const QString& executablePath) {
    for (const QString& path : {PathFor(executablePath), FallbackPath(executablePath)}) {
        if (path.isEmpty()) {
            continue;
        }
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const pid_t pid = ReadHolder(fd);
            ::close(fd);
            return pid;
        }
    }
    return 0;
}

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const QString& executablePath, pid_t* holder,
                                                    QString* refusal) {
    if (holder != nullptr) {
        *holder = 0;
    }
    if (refusal != nullptr) {
        refusal->clear();
    }
    QString path = PathFor(executablePath);
    int fd = OpenLockFile(path);
    if (fd < 0) {
        path = FallbackPath(executablePath);
        fd = path.isEmpty() ? -1 : OpenLockFile(path);
    }
    if (fd < 0) {
        return std::unique_ptr<InstanceLock>(new InstanceLock(-1, path));
    }
    const LockState state = LockWhole(fd);
    if (state != LockState::Taken) {
        if (state == LockState::HeldByCopy && holder != nullptr) {
            *holder = ReadHolder(fd);
        }
        if (state == LockState::HeldByOther && refusal != nullptr) {
            *refusal = QStringLiteral(
                           "The player cannot start: another program holds a lock on %1, "
                           "which only a running player may hold. End that program "
                           "(\"fuser -v %1\" names it) and start the player again.")
                           .arg(path);
        }
        ::close(fd);
        return nullptr;
    }
    WriteOwnPid(fd);
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, path));
}

QString InstanceEndpoint::pathFor(pid_t pid) {
    const QString folder = PrepareLinkFolder(nullptr);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("instance-%1").arg(pid);
}

InstanceEndpoint::InstanceEndpoint(QObject* parent) : QObject(parent) {
    const QString path = pathFor(getpid());
    if (path.isEmpty()) {
        return;  // no private folder: a second copy cannot bring this one forward
    }
    QLocalServer::removeServer(path);  // a leftover of a crashed copy with our pid
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(path);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("RESTORE")) {
                    socket->write("OK\n");
                    socket->flush();
                    emit restoreRequested();
                }
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

InstanceEndpoint::~InstanceEndpoint() {
    if (m_server.isListening()) {
        const QString path = m_server.fullServerName();
        m_server.close();
        QLocalServer::removeServer(path);
    }
}

bool InstanceEndpoint::AskToRestore(pid_t pid, int timeoutMs) {
    const QString path = pathFor(pid);
    if (path.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write("RESTORE\n");
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    return socket.waitForReadyRead(timeoutMs) && socket.readAll().startsWith("OK");
}

bool InstanceEndpoint::AskToRestoreWhenReady(const std::function<pid_t()>& holder, int patienceMs) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(patienceMs);
    for (;;) {
        const pid_t pid = holder();
        if (pid > 0 && AskToRestore(pid, 500)) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        QThread::msleep(100);
    }
}

}  // namespace qvm
