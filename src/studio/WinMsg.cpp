/*
 * Builds the studio link from a prepared folder, a listening server and a sender bound to that
 * server, then drives peer discovery with a repeating scan timer. Packets arriving on the window's
 * socket reach answer(), which passes commands to the owner's handler (or, without one, to
 * HandleMessage) and data blocks to the data handler. Hello and the other control commands update
 * the peer registry. Each scan lists the folder, asks the sender which peers are alive, and
 * reports changes through OnPeerFound and OnPeerLost. Outgoing commands and data go through the
 * sender, either waiting for one reply or as feeds.
 */
#include "studio/WinMsg.h"

#include <QThread>
#include <QTimer>

#include "studio/LinkSender.h"
#include "studio/LinkServer.h"

namespace qvm {

std::unique_ptr<TWinMSG> TWinMSG::Create(Options options, QString* error) {
    std::unique_ptr<TWinMSG> link(new TWinMSG());
    const QString folder = options.folder.isEmpty() ? DefaultLinkFolderPath() : options.folder;
    QString why;
    // An empty result means the folder was refused; nothing listens and null is returned with the
    // reason.
    link->m_folder = PrepareLinkFolder(folder, &why);
    if (link->m_folder.isEmpty()) {
        if (error != nullptr) {
            *error = QStringLiteral(
                         "The studio link's folder %1 is refused: %2. The player runs without "
                         "the studio link.")
                         .arg(folder, why);
        }
        return nullptr;
    }
    // The server's callback and the timer's slot hold this raw pointer. That is sound because the
    // link owns both and its destructor frees them first.
    TWinMSG* self = link.get();
    link->m_server = LinkServer::Listen(
        link->m_folder, options.className.left(kLinkClassNameBytes),
        {options.maxConnections, options.maxConnectionsPerPeer, options.descriptorReserve,
         options.acceptPauseMs},
        [self](const LinkPacket& packet) { return self->answer(packet); }, &why);
    if (!link->m_server) {
        if (error != nullptr) {
            *error =
                QStringLiteral("The studio link cannot listen in %1: %2").arg(link->m_folder, why);
        }
        return nullptr;
    }
    // The sender and the registry need the handle the server got, so they are built only after
    // listening succeeded.
    link->m_own = link->m_server->handle();
    link->m_sender = std::make_unique<LinkSender>(link->m_folder, link->m_own, options.sendWaitMs,
                                                  *link->m_server);
    link->m_registry = PeerRegistry(link->m_own);
    link->m_scanTimer = std::make_unique<QTimer>();
    link->m_scanMs = options.scanMs;
    link->m_scanTimer->setInterval(options.scanMs);
    // Because the timer itself is the context object, the connection dies with the timer.
    QObject::connect(link->m_scanTimer.get(), &QTimer::timeout, link->m_scanTimer.get(),
                     [self] { self->Scan(); });
    link->m_scanTimer->start();
    return link;
}

// The timer goes first, so no Scan runs during teardown. The sender goes before the server because
// it holds a reference to the server.
TWinMSG::~TWinMSG() {
    m_scanTimer.reset();
    m_sender.reset();
    m_server.reset();
}

std::int32_t TWinMSG::answer(const LinkPacket& packet) {
    if (!packet.isData) {
        // With an owner handler set, HandleMessage is not called here; the owner is expected to
        // call it.
        if (m_onCommand) {
            return m_onCommand(packet.sender, packet.value);
        }
        HandleMessage(packet.sender, packet.value);
        return 0;
    }
    return m_onData ? m_onData(packet.sender, packet.value, packet.bytes) : 0;
}

std::vector<PeerWindow> TWinMSG::EnumWindows() const {
    return ListLinkWindows(m_folder);
}

int TWinMSG::OpenConnections() const {
    return m_server->openConnections();
}

std::int64_t TWinMSG::RefusedConnections() const {
    return m_server->refused();
}

bool TWinMSG::AcceptPaused() const {
    return m_server->acceptPaused();
}

// For example, lParam 0x7FFF0000 gives hi 0x7FFF and lo 0, a Hello, so wParam is announced. lParam
// 0x7FFF0002 gives lo 2, so the sender leaves. Any control lo other than Hello and Identify counts
// as leaving, and non-control commands change nothing.
TWinMSG::Control TWinMSG::HandleMessage(std::uint32_t wParam, std::uint32_t lParam) {
    Control control;
    control.hi = static_cast<std::int16_t>(lParam >> 16);
    control.lo = static_cast<std::uint16_t>(lParam & 0xFFFF);
    control.isControl = control.hi == kControl;
    if (control.isControl) {
        if (control.lo == kHello) {
            Announce(wParam);
        } else if (control.lo != kIdentify) {
            Leave(wParam);
        }
    }
    return control;
}

void TWinMSG::Announce(std::uint32_t handle) {
    // Only when the registry takes the announcement does the scan return from the idle pace to
    // m_scanMs.
    if (m_registry.announce(handle) && m_scanTimer && m_scanTimer->interval() != m_scanMs) {
        m_scanTimer->setInterval(m_scanMs);
    }
}

void TWinMSG::Leave(std::uint32_t handle) {
    m_registry.leave(handle, [this](const PeerWindow& gone) {
        if (OnPeerLost) {
            OnPeerLost(*this, gone);
        }
    });
    // The connection is dropped whether or not the registry knew the handle.
    m_sender->drop(handle);
}

void TWinMSG::setFeed(FeedSource source, FeedDone done) {
    m_sender->setFeed(std::move(source), std::move(done));
}

void TWinMSG::Feed(std::uint32_t handle) {
    m_sender->feed(handle);
}

void TWinMSG::MoveToThread(QThread* thread) {
    m_server->moveToThread(thread);
    m_scanTimer->moveToThread(thread);
    m_sender->moveToThread(thread);
}

std::int32_t TWinMSG::SendCommand(std::uint32_t handle, std::int16_t hi, std::uint16_t lo,
                                  bool* answered) {
    // No value means the window could not be reached or timed out. `answered` tells that case
    // apart from a real reply of 0.
    const std::optional<std::int32_t> reply =
        m_sender->exchange(handle, EncodeLinkPacket({false, m_own, LinkParam(hi, lo), {}}));
    if (answered != nullptr) {
        *answered = reply.has_value();
    }
    return reply.value_or(0);
}

void TWinMSG::Broadcast(std::int16_t hi, std::uint16_t lo) {
    const std::vector<PeerWindow> peers = Peers();  // a reply may change the list
    for (const PeerWindow& peer : peers) {
        SendCommand(peer.Handle, hi, lo);
    }
}

bool TWinMSG::SendDataTo(std::uint32_t handle, std::uint32_t kind, const QByteArray& bytes) {
    return m_sender->exchange(handle, EncodeLinkPacket({true, m_own, kind, bytes})).has_value();
}

bool TWinMSG::SendData(std::int16_t hi, std::uint16_t lo, const QByteArray& bytes) {
    const std::uint32_t kind = LinkParam(hi, lo);
    const std::vector<PeerWindow> peers = Peers();
    bool all = true;
    for (const PeerWindow& peer : peers) {
        // The send comes before `&& all`, so every peer is still tried after one has failed.
        all = SendDataTo(peer.Handle, kind, bytes) && all;
    }
    return all;
}

void TWinMSG::Scan() {
    // Keeps a Scan that is already running from being entered again.
    if (m_busy) {
        return;
    }
    m_busy = true;
    // Freed before the idle check, so retired and closed connections are released at either pace.
    m_sender->freeRetired();
    m_server->freeClosed();
    // Nobody announced and nobody to watch: listing the folder ten times a
    // second would only cost the machine, and so would waking that often;
    // a Hello brings the pace back (Announce).
    if (!m_registry.watching()) {
        if (m_scanTimer->interval() != kIdleScanMs) {
            m_scanTimer->setInterval(kIdleScanMs);
        }
        m_busy = false;
        return;
    }
    // A peer the scan finds lost also loses its connection in the sender, just as in Leave.
    m_registry.scan(
        EnumWindows(), [this](std::uint32_t handle) { return m_sender->alive(handle); },
        [this](const PeerWindow& found) {
            if (OnPeerFound) {
                OnPeerFound(*this, found);
            }
        },
        [this](const PeerWindow& gone) {
            m_sender->drop(gone.Handle);
            if (OnPeerLost) {
                OnPeerLost(*this, gone);
            }
        });
    m_busy = false;
}

}  // namespace qvm
