#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "studio/PeerQueue.h"

class QThread;

namespace qvm {

class LinkServer;

// The connections a window opens to the windows of other programs, one kept
// for each: a send that waits for its reply (bounded; the window's own
// socket is served meanwhile), feeds that never wait, and whether a window
// is still there.
//
// A window that does not answer a waiting send in time is skipped until its
// late reply has come. A feed sends each window one packet at a time, the
// next once it has answered, while the link's thread serves everything else.
//
// One thread only: the link's (TWinMSG), whose notifiers these are.
class LinkSender {
  public:
    // `source` is asked for the next packet to `handle` whenever its
    // connection is free (false: nothing waits); `done` hears of each packet's
    // end: answered, or lost with a connection that could not be had or broke.
    using FeedSource = std::function<bool(std::uint32_t handle, OutPacket& next)>;
    using FeedDone = std::function<void(std::uint32_t handle, bool answered)>;

    // `own`: the sender's handle the feeds' packets carry; `server`: the
    // window's own socket, served while a send waits (it outlives this).
    LinkSender(QString folder, std::uint32_t own, int sendWaitMs, LinkServer& server);
    ~LinkSender();
    LinkSender(const LinkSender&) = delete;
    LinkSender& operator=(const LinkSender&) = delete;

    // Sends `packet` to the window `handle` and waits for its reply, serving
    // the own socket meanwhile; none when it could not be reached, broke, or
    // did not answer in time.
    std::optional<std::int32_t> exchange(std::uint32_t handle, const QByteArray& packet);

    void setFeed(FeedSource source, FeedDone done);
    // Something waits for `handle`: sent now when its connection is free,
    // else when the window answers what it was sent. Never waits.
    void feed(std::uint32_t handle);

    // Whether the window `handle` is there: its connection holds, or one can
    // be made (a full backlog counts as there). A socket file nobody listens
    // on any more is taken away.
    bool alive(std::uint32_t handle);
    // Closes the connection to `handle`, unless a send waits on it; a feed's
    // packet on it is lost.
    void drop(std::uint32_t handle);
    // Frees the connections taken out of use inside their own notifiers (the
    // scan's housekeeping).
    void freeRetired();
    void moveToThread(QThread* thread);

  private:
    struct Outgoing;

    Outgoing* connectTo(std::uint32_t handle);
    Outgoing* adoptOutgoing(std::uint32_t handle, int fd);
    void collectLateReplies(Outgoing& out);
    // The notifier of an outgoing connection: a feed's reply, a late reply,
    // or the end of the connection.
    void outgoingReadable(std::uint32_t handle, Outgoing* out);
    // Takes an outgoing connection out of use from inside its own notifier's
    // signal; it is freed at the next scan.
    void retireOutgoing(std::uint32_t handle);

    QString m_folder;
    std::uint32_t m_own;
    int m_sendWaitMs;
    LinkServer& m_server;
    std::map<std::uint32_t, std::unique_ptr<Outgoing>> m_outgoing;
    std::vector<std::unique_ptr<Outgoing>> m_retired;
    FeedSource m_feedSource;
    FeedDone m_feedDone;
};

}  // namespace qvm
