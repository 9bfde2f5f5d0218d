/*
 * Maps windows to socket files in the rendezvous folder and back: a file named <class>.<8 hex
 * digits> is a window, listed by scanning the folder, while LinkWindowClass and ConnectLinkSocket
 * turn a handle into a class and a connected socket.
 */
#include "studio/LinkWindows.h"

#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvm {

QString LinkSocketPath(const QString& folder, std::uint32_t handle, const QByteArray& className) {
    // For folder "/run/l/", class "Foo" and handle 0xabc the path is "/run/l/Foo.00000abc"; arg
    // writes hex digits in lower case.
    return folder + QString::fromUtf8(className) + QLatin1Char('.') +
           QStringLiteral("%1").arg(handle, 8, 16, QLatin1Char('0'));
}

std::vector<PeerWindow> ListLinkWindows(const QString& folder) {
    std::vector<PeerWindow> windows;
    const QStringList names =
        QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // The last dot splits, so a class name may itself contain dots; dot <= 0 rejects names
        // without a dot or with an empty class.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString hex = name.mid(dot + 1);
        // Exactly eight lower-case hex digits, as the name is made: toUInt
        // also reads "0x00abcd" or "+000abcd", whose socket path is not the
        // one that handle maps back to.
        const auto hexDigit = [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                   (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        };
        if (dot <= 0 || hex.size() != 8 || !std::all_of(hex.begin(), hex.end(), hexDigit)) {
            continue;
        }
        bool ok = false;
        const std::uint32_t handle = hex.toUInt(&ok, 16);
        if (!ok || handle == 0) {
            continue;
        }
        windows.push_back({handle, QFile::encodeName(name.left(dot)).left(kLinkClassNameBytes)});
    }
    // Signed order puts 0x80000000 before 0x00000001.
    std::sort(windows.begin(), windows.end(), [](const PeerWindow& a, const PeerWindow& b) {
        return HandleLess(a.Handle, b.Handle);
    });
    return windows;
}

std::optional<QByteArray> LinkWindowClass(const QString& folder, std::uint32_t handle) {
    // Each call rescans the whole folder.
    for (const PeerWindow& w : ListLinkWindows(folder)) {
        if (w.Handle == handle) {
            return w.ClassName;
        }
    }
    return std::nullopt;
}

bool FillLinkAddress(const QString& path, sockaddr_un& addr) {
    const QByteArray bytes = QFile::encodeName(path);
    // The path must leave room for the terminating NUL in sun_path.
    if (bytes.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) {
        return false;
    }
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

int ConnectLinkSocket(const QString& path) {
    sockaddr_un addr{};
    if (!FillLinkAddress(path, addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is kept across close so callers can still tell ECONNREFUSED from EAGAIN.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace qvm
