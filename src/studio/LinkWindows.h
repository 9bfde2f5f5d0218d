#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct sockaddr_un;

namespace qvm {

// A window of another program on the link.
struct PeerWindow {
    std::uint32_t Handle = 0;
    QByteArray ClassName;  // at most 252 bytes
};

// The windows of the rendezvous folder: each is a listening socket named
// <ClassName>.<handle>, the handle as 8 lower-case hexadecimal digits.
constexpr int kLinkClassNameBytes = 252;

// The order of windows and peers: by handle taken as signed.
inline bool HandleLess(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b);
}

// The socket file of the window `handle` of `className` in `folder` (which
// ends in a slash).
QString LinkSocketPath(const QString& folder, std::uint32_t handle, const QByteArray& className);
// The windows in `folder` now: handle and class name, sorted by handle.
std::vector<PeerWindow> ListLinkWindows(const QString& folder);
// The class of the window `handle` in `folder`, or none.
std::optional<QByteArray> LinkWindowClass(const QString& folder, std::uint32_t handle);

// False when `path` does not fit a socket address.
bool FillLinkAddress(const QString& path, sockaddr_un& addr);
// A connected non-blocking socket to `path`, or -1 (errno tells why).
int ConnectLinkSocket(const QString& path);

}  // namespace qvm
