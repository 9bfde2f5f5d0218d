/*
 * Runs a window's listening side: Listen binds a non-blocking SOCK_SEQPACKET socket at a file
 * named after a fresh random handle, and its notifier drives acceptConnections, which admits each
 * new connection within the bounds and gives it a notifier of its own. Each datagram read on a
 * connection is parsed, handed to the owner's answer, and answered with exactly one reply before
 * the next is read. serveAll is the same work done on demand while a send waits elsewhere, and it
 * is re-entrant. Connections that fail are only marked closed, and freeClosed erases them once no
 * serving is on the stack (m_serving is zero). When descriptors run out, a single-shot timer rests
 * accepting.
 */
#include "studio/LinkServer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "studio/LinkWindows.h"

namespace qvm {

namespace {

// Connections taken in one wake-up: a program that connects without pause
// must not hold the UI thread in the accept loop; the rest wait for the next
// pass of the event loop.
constexpr int kAcceptsPerWakeUp = 64;
// Datagrams served from one connection in one wake-up: a program that sends
// without pause must not hold the link's thread on its connection while the
// other programs' feeds wait; the rest is served on the next pass.
constexpr int kDatagramsPerWakeUp = 64;

}  // namespace

// handling stays set while the owner's answer runs for this connection, so a nested serveAll or
// notifier never reads its next datagram before the pending reply has been sent.
struct LinkServer::Incoming {
    int fd = -1;
    pid_t peer = 0;  // the process that connected
    std::unique_ptr<QSocketNotifier> notifier;
    bool handling = false;  // inside the owner's handler: its reply must come first
    bool closed = false;
    ~Incoming() {
        notifier.reset();
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

LinkServer::LinkServer(Bounds bounds, Answer answer)
    : m_bounds(bounds), m_answer(std::move(answer)) {}

std::unique_ptr<LinkServer> LinkServer::Listen(const QString& folder, const QByteArray& className,
                                               Bounds bounds, Answer answer, QString* why) {
    std::unique_ptr<LinkServer> server(new LinkServer(bounds, std::move(answer)));
    // Up to 32 random handles are tried; a taken handle, a zero handle or a failed bind moves on
    // to the next, while a socket that cannot be made ends the search.
    for (int attempt = 0; attempt < 32 && server->m_listenFd < 0; ++attempt) {
        const std::uint32_t handle = QRandomGenerator::global()->generate();
        // Zero is skipped because ListLinkWindows ignores handle 0, so no peer could find such a
        // socket.
        if (handle == 0) {
            continue;
        }
        const QString path = LinkSocketPath(folder, handle, className);
        sockaddr_un addr{};
        if (!FillLinkAddress(path, addr)) {
            // The handle always takes eight hex digits, so the path's length does not depend on it
            // and another attempt cannot fit either.
            errno = ENAMETOOLONG;  // the folder's path leaves no room for a name
            break;
        }
        // A handle is unique in the folder, whatever class took it.
        if (LinkWindowClass(folder, handle)) {
            continue;
        }
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            break;
        }
        // A failed bind, such as a file already at that path, only costs this handle.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 16) != 0) {
            ::close(fd);
            continue;
        }
        ::chmod(QFile::encodeName(path).constData(), 0600);
        server->m_listenFd = fd;
        server->m_handle = handle;
        server->m_path = path;
    }
    if (server->m_listenFd < 0) {
        if (why != nullptr) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
        }
        return nullptr;
    }
    LinkServer* self = server.get();
    server->m_listenNotifier =
        std::make_unique<QSocketNotifier>(server->m_listenFd, QSocketNotifier::Read);
    // The notifier is the lambda's context object, so the connection ends when the notifier is
    // destroyed.
    QObject::connect(server->m_listenNotifier.get(), &QSocketNotifier::activated,
                     server->m_listenNotifier.get(), [self] { self->acceptConnections(); });
    server->m_acceptTimer = std::make_unique<QTimer>();
    server->m_acceptTimer->setSingleShot(true);
    server->m_acceptTimer->setInterval(bounds.acceptPauseMs);
    QObject::connect(server->m_acceptTimer.get(), &QTimer::timeout, server->m_acceptTimer.get(),
                     [self] {
                         self->m_acceptPaused = false;
                         self->m_listenNotifier->setEnabled(true);
                         // Accepts at once when the pause ends, rather than waiting for the next
                         // notification.
                         self->acceptConnections();
                     });
    return server;
}

LinkServer::~LinkServer() {
    // Timer and notifiers go before their descriptors are closed; each Incoming's destructor keeps
    // the same order.
    m_acceptTimer.reset();
    m_listenNotifier.reset();
    m_incoming.clear();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

int LinkServer::openConnections() const {
    // Connections already marked closed but not yet freed are not counted.
    return static_cast<int>(std::count_if(m_incoming.begin(), m_incoming.end(),
                                          [](const auto& c) { return !c->closed; }));
}

bool LinkServer::admit(int fd, pid_t* peer) const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // A negative descriptorReserve selects a quarter of the soft limit, clamped to 16..1024;
        // with a limit of 1024 the reserve is 256, so descriptor 768 (768 + 256 >= 1024) is
        // refused and 767 is admitted.
        const rlim_t reserve = m_bounds.descriptorReserve >= 0
                                   ? static_cast<rlim_t>(m_bounds.descriptorReserve)
                                   : std::clamp<rlim_t>(limit.rlim_cur / 4, 16, 1024);
        if (static_cast<rlim_t>(fd) + reserve >= limit.rlim_cur) {
            return false;
        }
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    *peer =
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.pid : 0;
    int all = 0;
    int same = 0;
    for (const auto& c : m_incoming) {
        if (!c->closed) {
            ++all;
            same += c->peer == *peer ? 1 : 0;
        }
    }
    // The new connection is not yet in m_incoming, so with maxConnectionsPerPeer 8 a peer keeps
    // eight and its ninth is refused.
    return all < m_bounds.maxConnections && same < m_bounds.maxConnectionsPerPeer;
}

void LinkServer::pauseAccepting() {
    m_acceptPaused = true;
    m_listenNotifier->setEnabled(false);
    m_acceptTimer->start();
}

void LinkServer::acceptConnections() {
    if (m_acceptPaused) {
        return;
    }
    for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A retried error still counts against the wake-up's 64 accepts.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // Out of resources, the pending connection stays in the backlog and would keep waking
            // the notifier, so accepting rests for acceptPauseMs; any other error, EAGAIN
            // included, just ends this pass.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pauseAccepting();
            }
            return;
        }
        pid_t peer = 0;
        if (!admit(fd, &peer)) {
            ::close(fd);  // the peer reads the end of its connection
            ++m_refused;
            continue;
        }
        auto connection = std::make_unique<Incoming>();
        connection->fd = fd;
        connection->peer = peer;
        connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        Incoming* raw = connection.get();
        QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(),
                         [this, raw] {
                             // m_serving keeps a freeClosed reached from inside the answer from
                             // erasing raw while this lambda still uses it.
                             ++m_serving;
                             if (!raw->closed && !raw->handling && !serve(*raw)) {
                                 // Freed later, not inside its own notifier's signal.
                                 raw->closed = true;
                                 raw->notifier->setEnabled(false);
                             }
                             --m_serving;
                         });
        m_incoming.push_back(std::move(connection));
    }
}

bool LinkServer::serve(Incoming& connection) {
    for (int served = 0; served < kDatagramsPerWakeUp; ++served) {
        // Peeking with MSG_TRUNC returns the next datagram's whole length without taking it, so
        // the buffer below can be sized exactly.
        const ssize_t size = ::recv(connection.fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        // Zero is taken as the peer's end of the connection.
        if (size == 0 || size > kMaxLinkPacketBytes) {
            return false;  // closed, or no peer of ours
        }
        QByteArray datagram(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (::recv(connection.fd, datagram.data(), static_cast<std::size_t>(size), MSG_DONTWAIT) !=
            size) {
            return false;
        }
        const std::optional<LinkPacket> packet = ParseLinkPacket(datagram);
        if (!packet) {
            return false;
        }
        connection.handling = true;
        const std::int32_t result = m_answer(*packet);
        connection.handling = false;
        const QByteArray reply = EncodeLinkReply(result);
        // The peer expects exactly one reply per packet, so a reply that cannot be sent whole ends
        // the connection.
        if (::send(connection.fd, reply.constData(), static_cast<std::size_t>(reply.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT) != reply.size()) {
            return false;
        }
    }
    // After 64 datagrams the rest stay queued, and the notifier fires again for them.
    return true;  // more may wait: the notifier wakes again
}

void LinkServer::serveAll() {
    // Accepting first lets connections made during the wait be served in this same pass.
    acceptConnections();
    ++m_serving;
    // The list may grow while a handler runs; indexes stay valid.
    for (std::size_t i = 0; i < m_incoming.size(); ++i) {
        // The Incoming objects live on the heap, so this reference stays valid even if a nested
        // accept grows the vector.
        Incoming& connection = *m_incoming[i];
        if (!connection.closed && !connection.handling && !serve(connection)) {
            connection.closed = true;
            connection.notifier->setEnabled(false);
        }
    }
    --m_serving;
    freeClosed();
}

void LinkServer::freeClosed() {
    // Only the outermost serving level erases; nested calls leave closed connections for it.
    if (m_serving == 0) {
        std::erase_if(m_incoming, [](const auto& c) { return c->closed; });
    }
}

void LinkServer::addPollFds(std::vector<pollfd>& fds) const {
    // While accepting rests, the waiting connection would end the poll at
    // once, again and again: it is left out.
    fds.push_back({m_acceptPaused ? -1 : m_listenFd, POLLIN, 0});
    for (const auto& c : m_incoming) {
        // A connection inside its handler is skipped by serve, so polling it would end the poll at
        // once for nothing.
        if (!c->closed && !c->handling) {
            fds.push_back({c->fd, POLLIN, 0});
        }
    }
}

void LinkServer::moveToThread(QThread* thread) {
    m_listenNotifier->moveToThread(thread);
    m_acceptTimer->moveToThread(thread);
    for (const auto& c : m_incoming) {
        c->notifier->moveToThread(thread);
    }
}

}  // namespace qvm
