#pragma once

#include <poll.h>
#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "studio/LinkPacket.h"

class QSocketNotifier;
class QThread;
class QTimer;

namespace qvm {

// A window's listening side: a SOCK_SEQPACKET socket in the rendezvous folder
// under a handle of its own, the connections other programs make to it, and
// every datagram they send, answered on its connection by one reply.
//
// Connections are bounded (Bounds), and when the process runs out of
// descriptors the window rests instead of waking again and again for the
// connection it cannot take.
//
// One thread only: the link's (TWinMSG), whose notifiers and timer these are.
class LinkServer {
  public:
    // TWinMSG::Options says what each is.
    struct Bounds {
        int maxConnections = 64;
        int maxConnectionsPerPeer = 8;
        int descriptorReserve = -1;
        int acceptPauseMs = 250;
    };
    // The owner's answer to a command or data block: the reply's result.
    using Answer = std::function<std::int32_t(const LinkPacket& packet)>;

    // Listens in `folder` as `className` under a new handle, unique in the
    // folder; null, with the system's reason in `why`, when no socket can be
    // had.
    static std::unique_ptr<LinkServer> Listen(const QString& folder, const QByteArray& className,
                                              Bounds bounds, Answer answer, QString* why);
    // Closes every connection and the socket, and takes its file away.
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    std::uint32_t handle() const { return m_handle; }
    // Connections served now, and those closed at once since the start
    // because they were over a bound.
    int openConnections() const;
    std::int64_t refused() const { return m_refused; }
    // Whether accepting rests after a descriptor shortage.
    bool acceptPaused() const { return m_acceptPaused; }

    // What a send that waits for its reply watches meanwhile (LinkSender's
    // exchange): the listening socket, then every connection that may be
    // served.
    void addPollFds(std::vector<pollfd>& fds) const;
    // Takes the connections that wait and serves what every connection sent.
    void serveAll();
    // Frees the connections that closed, unless one is being served (the
    // scan's housekeeping).
    void freeClosed();
    void moveToThread(QThread* thread);

  private:
    struct Incoming;

    LinkServer(Bounds bounds, Answer answer);
    void acceptConnections();
    // Whether the connection on `fd` stays: within the bounds and the reserve.
    bool admit(int fd, pid_t* peer) const;
    void pauseAccepting();
    // Serves every datagram waiting on `connection`; false once it closed.
    bool serve(Incoming& connection);

    Bounds m_bounds;
    Answer m_answer;
    std::uint32_t m_handle = 0;
    QString m_path;  // the socket's file
    int m_listenFd = -1;
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    std::unique_ptr<QTimer> m_acceptTimer;  // ends a pause
    bool m_acceptPaused = false;
    std::int64_t m_refused = 0;
    std::vector<std::unique_ptr<Incoming>> m_incoming;
    int m_serving = 0;  // nesting of serveAll, so that no connection goes while in use
};

}  // namespace qvm
