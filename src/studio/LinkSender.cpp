#include "studio/LinkSender.h"

#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "studio/LinkPacket.h"
#include "studio/LinkServer.h"
#include "studio/LinkWindows.h"

namespace qvm {

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct LinkSender::Outgoing {
    int fd = -1;
    int lateReplies = 0;   // replies of sends that were given up on
    bool waiting = false;  // an exchange waits on it
    bool feeding = false;  // a feed's packet waits for its reply
    std::unique_ptr<QSocketNotifier> notifier;
    ~Outgoing() {
        notifier.reset();
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

LinkSender::LinkSender(QString folder, std::uint32_t own, int sendWaitMs, LinkServer& server)
    : m_folder(std::move(folder)), m_own(own), m_sendWaitMs(sendWaitMs), m_server(server) {}

LinkSender::~LinkSender() {
    m_outgoing.clear();
    m_retired.clear();
}

void LinkSender::drop(std::uint32_t handle) {
    const auto it = m_outgoing.find(handle);
    if (it != m_outgoing.end() && !it->second->waiting) {
        const bool feeding = it->second->feeding;
        m_outgoing.erase(it);
        if (feeding && m_feedDone) {
            m_feedDone(handle, false);
        }
    }
}

void LinkSender::retireOutgoing(std::uint32_t handle) {
    const auto it = m_outgoing.find(handle);
    if (it == m_outgoing.end()) {
        return;
    }
    it->second->notifier->setEnabled(false);
    m_retired.push_back(std::move(it->second));
    m_outgoing.erase(it);
}

void LinkSender::freeRetired() {
    m_retired.clear();
}

void LinkSender::outgoingReadable(std::uint32_t handle, Outgoing* out) {
    if (out->waiting) {
        return;  // an exchange reads its own reply
    }
    if (!out->feeding) {
        collectLateReplies(*out);
        char byte = 0;
        const ssize_t n = ::recv(out->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (out->lateReplies == 0) {
                feed(handle);  // it has answered what it owed
            }
            return;
        }
        retireOutgoing(handle);  // closed, or sent what no window sends unasked
        return;
    }
    char reply[kLinkReplyBytes];
    const ssize_t n = ::recv(out->fd, reply, sizeof reply, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    out->feeding = false;
    const bool answered = ParseLinkReply(reply, n).has_value();
    if (!answered) {
        retireOutgoing(handle);
    }
    if (m_feedDone) {
        m_feedDone(handle, answered);
    }
    feed(handle);
}

void LinkSender::setFeed(FeedSource source, FeedDone done) {
    m_feedSource = std::move(source);
    m_feedDone = std::move(done);
}

void LinkSender::feed(std::uint32_t handle) {
    if (!m_feedSource) {
        return;
    }
    if (const auto it = m_outgoing.find(handle); it != m_outgoing.end()) {
        const Outgoing& busy = *it->second;
        if (busy.feeding || busy.waiting || busy.lateReplies > 0) {
            return;  // the reply to come (or the exchange's end) feeds on
        }
    }
    OutPacket next;
    if (!m_feedSource(handle, next)) {
        return;
    }
    Outgoing* out = connectTo(handle);
    const QByteArray packet = EncodeLinkPacket({next.isData, m_own, next.value, next.bytes});
    if (out == nullptr ||
        ::send(out->fd, packet.constData(), static_cast<std::size_t>(packet.size()),
               MSG_NOSIGNAL | MSG_DONTWAIT) != packet.size()) {
        // Gone, or not reading at all. The packet is lost; the scan finds out
        // whether the window is still there, and the next post tries again.
        // Retired, not freed: this may run inside the connection's own
        // notifier (the reply before fed this one).
        if (out != nullptr) {
            retireOutgoing(handle);
        }
        if (m_feedDone) {
            m_feedDone(handle, false);
        }
        return;
    }
    out->feeding = true;
}

void LinkSender::moveToThread(QThread* thread) {
    for (const auto& [handle, out] : m_outgoing) {
        out->notifier->moveToThread(thread);
    }
}

LinkSender::Outgoing* LinkSender::connectTo(std::uint32_t handle) {
    if (const auto it = m_outgoing.find(handle); it != m_outgoing.end()) {
        return it->second.get();
    }
    const std::optional<QByteArray> className = LinkWindowClass(m_folder, handle);
    if (!className) {
        return nullptr;
    }
    const int fd = ConnectLinkSocket(LinkSocketPath(m_folder, handle, *className));
    if (fd < 0) {
        return nullptr;
    }
    return adoptOutgoing(handle, fd);
}

LinkSender::Outgoing* LinkSender::adoptOutgoing(std::uint32_t handle, int fd) {
    auto out = std::make_unique<Outgoing>();
    out->fd = fd;
    Outgoing* raw = out.get();
    raw->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(),
                     [this, handle, raw] { outgoingReadable(handle, raw); });
    m_outgoing[handle] = std::move(out);
    return raw;
}

void LinkSender::collectLateReplies(Outgoing& out) {
    char reply[kLinkReplyBytes];
    while (out.lateReplies > 0 && ::recv(out.fd, reply, sizeof reply, MSG_DONTWAIT) ==
                                      static_cast<ssize_t>(sizeof reply)) {
        --out.lateReplies;
    }
}

std::optional<std::int32_t> LinkSender::exchange(std::uint32_t handle, const QByteArray& packet) {
    Outgoing* cached = connectTo(handle);
    if (cached == nullptr) {
        return std::nullopt;
    }
    collectLateReplies(*cached);
    if (cached->lateReplies > 0) {
        return std::nullopt;  // skipped until it has answered what it owes
    }
    // A send made while another waits on the same peer (a handler called
    // during a send) takes a connection of its own, so replies stay in order.
    std::unique_ptr<Outgoing> own;
    Outgoing* out = cached;
    if (cached->waiting || cached->feeding) {
        own = std::make_unique<Outgoing>();
        own->fd = ConnectLinkSocket(LinkSocketPath(
            m_folder, handle, LinkWindowClass(m_folder, handle).value_or(QByteArray())));
        if (own->fd < 0) {
            return std::nullopt;
        }
        out = own.get();
    }
    if (::send(out->fd, packet.constData(), static_cast<std::size_t>(packet.size()),
               MSG_NOSIGNAL | MSG_DONTWAIT) != packet.size()) {
        if (out == cached) {
            drop(handle);
        }
        return std::nullopt;  // gone, or so far behind that its queue is full
    }
    out->waiting = true;
    const std::int64_t deadline = NowMs() + m_sendWaitMs;
    std::optional<std::int32_t> result;
    bool broken = false;
    while (!result && !broken) {
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) {
            break;
        }
        std::vector<pollfd> fds{{out->fd, POLLIN, 0}};
        m_server.addPollFds(fds);
        if (::poll(fds.data(), fds.size(), static_cast<int>(left)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char reply[kLinkReplyBytes];
            result = ParseLinkReply(reply, ::recv(out->fd, reply, sizeof reply, MSG_DONTWAIT));
            broken = !result;
        } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            broken = true;
        }
        bool ownWork = false;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            ownWork = ownWork || fds[i].revents != 0;
        }
        if (ownWork) {
            m_server.serveAll();  // a peer may call back while we wait for it
        }
    }
    out->waiting = false;
    if (!result && !broken && out == cached) {
        ++cached->lateReplies;  // it may still answer; until then it is skipped
    }
    if (broken && out == cached) {
        drop(handle);
    }
    return result;
}

bool LinkSender::alive(std::uint32_t handle) {
    if (const auto it = m_outgoing.find(handle); it != m_outgoing.end()) {
        Outgoing& out = *it->second;
        if (out.waiting) {
            return true;
        }
        collectLateReplies(out);
        pollfd p{out.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR)) == 0) {
            return true;
        }
        drop(handle);
        return false;
    }
    const std::optional<QByteArray> className = LinkWindowClass(m_folder, handle);
    if (!className) {
        return false;
    }
    const QString path = LinkSocketPath(m_folder, handle, *className);
    const int fd = ConnectLinkSocket(path);
    if (fd < 0) {
        if (errno == ECONNREFUSED) {
            ::unlink(QFile::encodeName(path).constData());  // left by a program that has gone
        }
        return errno == EAGAIN;  // a full backlog: there, but busy
    }
    adoptOutgoing(handle, fd);
    return true;
}

}  // namespace qvm
