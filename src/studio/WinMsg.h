#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/LinkFolder.h"
#include "studio/LinkPacket.h"
#include "studio/LinkWindows.h"
#include "studio/PeerQueue.h"
#include "studio/PeerRegistry.h"

class QThread;
class QTimer;

namespace qvm {

class LinkSender;
class LinkServer;

// The link between the player's window and the windows of other programs
// (the studio program), over Unix sockets in the rendezvous folder: each
// window is a listening SOCK_SEQPACKET socket named <ClassName>.<handle> (the
// handle as 8 lower-case hexadecimal digits), every command and data block is
// one datagram, answered on the same connection by one reply.
//
// Peers come only through Hello and leave through Goodbye or when a scan
// (every 100 ms) finds their socket gone or replaced. Sends are synchronous
// with a bounded wait; while waiting, the link serves what arrives on its own
// socket. A peer that does not answer in time is skipped until its late reply
// has come. Connections to the window are bounded (Options), and when the
// process runs out of descriptors the window rests instead of waking again
// and again for the connection it cannot take.
//
// Besides those waiting sends, feeds send without waiting at all (the
// player's side, on a thread of its own): each window gets one packet at a
// time, the next once it has answered, while the thread serves everything
// else.
//
// It ties together the window's own socket (LinkServer), its connections to
// other windows (LinkSender), its peers (PeerRegistry) and the scan.
//
// One thread only: the one that created it, or the one MoveToThread gave it
// to (its socket notifiers and timers live there).
class TWinMSG {
  public:
    static constexpr std::int16_t kControl = 0x7FFF;
    static constexpr std::uint16_t kHello = 0;
    static constexpr std::uint16_t kIdentify = 0x7FFF;

    struct Options {
        QString folder;  // empty: DefaultLinkFolderPath
        QByteArray className = "TQV_Mirelta";
        int scanMs = 100;
        int sendWaitMs = 500;
        // Connections to the window: a peer (one process, by the pid its
        // socket carries) keeps a connection or two, so a few each and a
        // bound on all keep a flooding or leaking program from taking the
        // player's descriptors. What is over a bound is closed at once.
        int maxConnections = 64;
        int maxConnectionsPerPeer = 8;
        // Descriptors below the soft limit left to the streams, the sound
        // device and the threads: a connection whose descriptor falls among
        // them is closed at once. Negative: a quarter of the limit, 16 to 1024.
        int descriptorReserve = -1;
        // How long the window stops accepting after the process or the system
        // ran out of descriptors (the waiting connection would wake it again
        // at once, for as long as the shortage lasts).
        int acceptPauseMs = 250;
    };
    // The owner's handler of a command: wParam (the sender) and lParam; its
    // return value is the reply.
    using CommandHandler = std::function<std::int32_t(std::uint32_t wParam, std::uint32_t lParam)>;
    // The owner's handler of a data block: the sender, dwData and the bytes.
    using DataHandler = std::function<std::int32_t(std::uint32_t wParam, std::uint32_t kind,
                                                   const QByteArray& bytes)>;
    using PeerEvent = std::function<void(TWinMSG& link, const PeerWindow& peer)>;

    // Listens in the folder under a new handle; null, with the reason in
    // `error`, when the folder or the socket cannot be had.
    static std::unique_ptr<TWinMSG> Create(Options options, QString* error = nullptr);
    ~TWinMSG();
    TWinMSG(const TWinMSG&) = delete;
    TWinMSG& operator=(const TWinMSG&) = delete;

    std::uint32_t OwnHandle() const { return m_own; }
    const QString& Folder() const { return m_folder; }
    const std::vector<PeerWindow>& Peers() const { return m_registry.peers(); }

    void setCommandHandler(CommandHandler handler) { m_onCommand = std::move(handler); }
    void setDataHandler(DataHandler handler) { m_onData = std::move(handler); }
    PeerEvent OnPeerFound;
    PeerEvent OnPeerLost;

    struct Control {
        bool isControl = false;
        std::int16_t hi = 0;
        std::uint16_t lo = 0;
    };
    // Splits lParam and carries out Hello (queued for the next scan) and
    // Goodbye (the sender leaves); the owner calls it for every command.
    Control HandleMessage(std::uint32_t wParam, std::uint32_t lParam);
    void Announce(std::uint32_t handle);
    void Leave(std::uint32_t handle);

    // Sends a command to the window `handle` and returns its reply (0 when it
    // could not be reached or did not answer in time; `answered` tells).
    std::int32_t SendCommand(std::uint32_t handle, std::int16_t hi, std::uint16_t lo,
                             bool* answered = nullptr);
    void Broadcast(std::int16_t hi, std::uint16_t lo);
    // One data block to every peer; false when any peer could not take it.
    bool SendData(std::int16_t hi, std::uint16_t lo, const QByteArray& bytes);
    // To one window.
    bool SendDataTo(std::uint32_t handle, std::uint32_t kind, const QByteArray& bytes);

    // Feeds. `source` is asked for the next packet to `handle` whenever its
    // connection is free (false: nothing waits); `done` hears of each packet's
    // end: answered, or lost with a connection that could not be had or broke.
    using FeedSource = std::function<bool(std::uint32_t handle, OutPacket& next)>;
    using FeedDone = std::function<void(std::uint32_t handle, bool answered)>;
    void setFeed(FeedSource source, FeedDone done);
    // Something waits for `handle`: sent now when its connection is free,
    // else when the window answers what it was sent. Never waits.
    void Feed(std::uint32_t handle);

    // Hands the link's notifiers and timers to `thread`; called on the thread
    // that has them, before `thread` runs anything of the link's.
    void MoveToThread(QThread* thread);

    // The windows in the folder now: handle and class name, sorted by handle,
    // the link's own included.
    std::vector<PeerWindow> EnumWindows() const;
    void Scan();

    // Connections served now, and those closed at once since the start
    // because they were over a bound.
    int OpenConnections() const;
    std::int64_t RefusedConnections() const;
    // Whether accepting rests after a descriptor shortage.
    bool AcceptPaused() const;

  private:
    TWinMSG() = default;
    // The answer to every command and data block the window's socket brings.
    std::int32_t answer(const LinkPacket& packet);

    QString m_folder;
    std::uint32_t m_own = 0;
    std::unique_ptr<LinkServer> m_server;
    std::unique_ptr<LinkSender> m_sender;  // uses m_server
    PeerRegistry m_registry;
    std::unique_ptr<QTimer> m_scanTimer;
    int m_scanMs = 100;
    // The scan's pace while nobody has announced itself and no peer is watched.
    static constexpr int kIdleScanMs = 1000;
    bool m_busy = false;
    CommandHandler m_onCommand;
    DataHandler m_onData;
};

}  // namespace qvm
