// The studio link's transport over real Unix sockets in a private folder:
// one link on the test's thread (the player's window), others on threads of
// their own with their own event loops (other programs' windows).
#include "studio/WinMsg.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

#include "support/DescriptorLimit.h"
#include "support/LinkThread.h"
#include "support/TempDir.h"

namespace qvm {
namespace {

// A client of the link that is no TWinMSG: one connection that sends an
// Identify and reads what comes back, for the link's bounds. Blocking calls
// only after fork(), so that a child process can use it as another program.
struct RawConnection {
    int fd = -1;
    explicit RawConnection(const QByteArray& path) {
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        char identify[12];
        qToLittleEndian<std::uint32_t>(1, identify);
        qToLittleEndian<std::uint32_t>(0x1234, identify + 4);
        qToLittleEndian<std::uint32_t>(std::uint32_t{TWinMSG::kControl} << 16 | TWinMSG::kIdentify,
                                       identify + 8);
        if (fd >= 0 && (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                        ::send(fd, identify, sizeof identify, MSG_NOSIGNAL) != sizeof identify)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawConnection() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    // The reply, -1 when the link closed the connection (a reset, when it
    // closed with our command unread), -2 while nothing came.
    int poll() const {
        char reply[8];
        const ssize_t n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        if (n == sizeof reply) {
            return qFromLittleEndian<std::int32_t>(reply + 4);
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
};

// What the link did with a raw connection, with this thread's event loop
// running so that a link on it can act: the reply, -1 refused, -2 nothing.
int Outcome(const RawConnection& c, int timeoutMs = 5000) {
    int result = -2;
    [[maybe_unused]] const bool came =
        QTest::qWaitFor([&] { return (result = c.poll()) != -2; }, timeoutMs);
    return result;
}

class WinMsgBounds : public ::testing::Test {
  protected:
    void SetUp() override { ::chmod(QFile::encodeName(dir.path()).constData(), 0700); }
    std::unique_ptr<TWinMSG> create(TWinMSG::Options options) {
        options.folder = dir.path();
        options.className = "TBounded";
        options.scanMs = 3600 * 1000;
        std::unique_ptr<TWinMSG> link = TWinMSG::Create(options);
        if (link) {
            link->setCommandHandler([](std::uint32_t, std::uint32_t) { return 7; });
            path = QFile::encodeName(
                dir.path() +
                QStringLiteral("TBounded.%1").arg(link->OwnHandle(), 8, 16, QLatin1Char('0')));
        }
        return link;
    }

    test::TempDir dir;
    QByteArray path;
};

// A program (a process, by the pid its socket carries) gets a few connections
// and all programs together a few more; what is over either bound is closed
// at once, and a slot is free again when its connection ends.
TEST_F(WinMsgBounds, ConnectionsAreBoundedPerProgramAndInAll) {
    TWinMSG::Options options;
    options.maxConnections = 6;
    options.maxConnectionsPerPeer = 4;
    const std::unique_ptr<TWinMSG> link = create(options);
    ASSERT_TRUE(link);
    std::vector<std::unique_ptr<RawConnection>> mine;
    for (int i = 0; i < 5; ++i) {
        mine.push_back(std::make_unique<RawConnection>(path));
        ASSERT_GE(mine.back()->fd, 0);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Outcome(*mine[static_cast<std::size_t>(i)]), i < 4 ? 7 : -1) << i;
    }
    EXPECT_EQ(link->OpenConnections(), 4);
    EXPECT_EQ(link->RefusedConnections(), 1);

    // Another program meanwhile: two more connections, then the bound on all.
    // The child keeps each open while it makes the next.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto await = [](const RawConnection& c) {
            pollfd p{c.fd, POLLIN, 0};
            ::poll(&p, 1, 10000);
            return c.poll();
        };
        const RawConnection a(path);
        const bool first = await(a) == 7;
        const RawConnection b(path);
        const bool second = await(b) == 7;
        const RawConnection c(path);
        const bool third = await(c) == -1;
        ::_exit((first ? 1 : 0) | (second ? 2 : 0) | (third ? 4 : 0));
    }
    int status = 0;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << "1: first served, 2: second served, 4: third refused";
    EXPECT_EQ(link->RefusedConnections(), 2);

    // Connections that end free their slots.
    mine.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return link->OpenConnections() == 0; }, 5000));
    for (int i = 0; i < 4; ++i) {
        mine.push_back(std::make_unique<RawConnection>(path));
        EXPECT_EQ(Outcome(*mine.back()), 7) << i;
    }
}

// The descriptors just below the soft limit stay with the player's streams,
// sound device and threads: a connection that would take one of them is closed
// at once, and the link serves again once descriptors are free.
TEST_F(WinMsgBounds, DescriptorsNearTheLimitAreNotGivenToPeers) {
    TWinMSG::Options options;
    options.descriptorReserve = 16;
    const std::unique_ptr<TWinMSG> link = create(options);
    ASSERT_TRUE(link);
    const int base = test::LowestFreeDescriptor();
    const test::ScopedDescriptorLimit limit(static_cast<rlim_t>(base + 64));
    {
        const RawConnection early(path);
        EXPECT_EQ(Outcome(early), 7) << "far from the limit";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return link->OpenConnections() == 0; }, 5000));

    // Everything below the reserve in use but one for the client: the
    // connection's descriptor would be the first of the reserve.
    test::DescriptorFiller filler(base + 64 - 16 - 1);
    const RawConnection late(path);
    ASSERT_EQ(late.fd, base + 64 - 16 - 1);
    EXPECT_EQ(Outcome(late), -1) << "closed at once";
    EXPECT_EQ(link->RefusedConnections(), 1);
    EXPECT_EQ(link->OpenConnections(), 0);

    filler.release();
    const RawConnection again(path);
    EXPECT_EQ(Outcome(again), 7);
}

// With no descriptor left at all, accept fails while the connection waits,
// and the listening socket stays readable: the link rests instead of trying
// again at once (which kept the UI thread busy for as long as the shortage
// lasted), and takes the connection once descriptors are free again.
TEST_F(WinMsgBounds, RunningOutOfDescriptorsRestsTheLinkInsteadOfSpinning) {
    QVM_SKIP_WHEN_NO_DESCRIPTOR_IS_LEFT_FOR_THE_SANITIZER();
    TWinMSG::Options options;
    options.descriptorReserve = 0;
    options.acceptPauseMs = 100;
    const std::unique_ptr<TWinMSG> link = create(options);
    ASSERT_TRUE(link);
    const int base = test::LowestFreeDescriptor();
    const test::ScopedDescriptorLimit limit(static_cast<rlim_t>(base + 32));
    const RawConnection waiting(path);
    ASSERT_GE(waiting.fd, 0);
    test::DescriptorFiller filler(-1);
    ASSERT_LT(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0) << "no descriptor left";

    // The event loop for a while, as the player's would run: this thread's
    // CPU time tells a loop that rests from one that spins.
    timespec before{};
    timespec after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    QEventLoop loop;
    QTimer::singleShot(600, &loop, &QEventLoop::quit);
    loop.exec();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double busyMs =
        (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    std::printf("%.1f ms of CPU in 600 ms without a descriptor\n", busyMs);
    EXPECT_LT(busyMs, 200.0) << "the UI thread spun on the waiting connection";
    EXPECT_TRUE(link->AcceptPaused());
    EXPECT_EQ(waiting.poll(), -2) << "not taken while no descriptor is free";

    filler.release();
    EXPECT_EQ(Outcome(waiting), 7) << "taken once descriptors are free";
    EXPECT_FALSE(link->AcceptPaused());
}

class WinMsg : public ::testing::Test {
  protected:
    void SetUp() override {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        TWinMSG::Options options;
        options.folder = dir.path();
        options.scanMs = 3600 * 1000;  // scans when the test says
        QString error;
        player = TWinMSG::Create(options, &error);
        ASSERT_TRUE(player) << error.toStdString();
        player->setCommandHandler([this](std::uint32_t w, std::uint32_t l) {
            const TWinMSG::Control c = player->HandleMessage(w, l);
            return c.isControl && c.lo == TWinMSG::kIdentify ? 7 : 0;
        });
        player->OnPeerFound = [this](TWinMSG&, const PeerWindow& p) {
            events << QStringLiteral("found %1 %2")
                          .arg(p.Handle, 0, 16)
                          .arg(QString::fromUtf8(p.ClassName));
        };
        player->OnPeerLost = [this](TWinMSG&, const PeerWindow& p) {
            events << QStringLiteral("lost %1").arg(p.Handle, 0, 16);
        };
    }
    TWinMSG::Options studioOptions(int sendWaitMs = 500) const {
        TWinMSG::Options options;
        options.folder = dir.path();
        options.className = "TStudio";
        options.scanMs = 3600 * 1000;
        options.sendWaitMs = sendWaitMs;
        return options;
    }
    static std::int32_t command(test::LinkThread& from, std::uint32_t to, std::int16_t hi,
                                std::uint16_t lo) {
        return from.call([to, hi, lo](TWinMSG& link) { return link.SendCommand(to, hi, lo); });
    }

    test::TempDir dir;
    std::unique_ptr<TWinMSG> player;
    QStringList events;
};

TEST_F(WinMsg, PeersComeByHelloAndGoByGoodbye) {
    test::LinkThread studio(studioOptions());
    ASSERT_TRUE(studio.ok());
    const std::uint32_t me = player->OwnHandle();
    const QString id = QString::number(studio.handle(), 16);
    EXPECT_TRUE(QFile::exists(dir.path() +
                              QStringLiteral("TQV_Mirelta.%1").arg(me, 8, 16, QLatin1Char('0'))));

    // Two Hello before the scan: one peer, found once.
    EXPECT_EQ(command(studio, me, TWinMSG::kControl, TWinMSG::kHello), 0);
    EXPECT_EQ(command(studio, me, TWinMSG::kControl, TWinMSG::kHello), 0);
    EXPECT_TRUE(player->Peers().empty()) << "verified by the scan";
    player->Scan();
    ASSERT_EQ(player->Peers().size(), 1u);
    EXPECT_EQ(player->Peers()[0].ClassName, "TStudio");
    EXPECT_EQ(events, QStringList{QStringLiteral("found %1 TStudio").arg(id)});
    command(studio, me, TWinMSG::kControl, TWinMSG::kHello);
    player->Scan();
    EXPECT_EQ(events.size(), 1) << "a Hello from a peer changes nothing";

    EXPECT_EQ(command(studio, me, TWinMSG::kControl, TWinMSG::kIdentify), 7);
    EXPECT_EQ(player->Peers().size(), 1u) << "Identify leaves the list alone";

    for (const std::uint16_t goodbye : {std::uint16_t{2}, std::uint16_t{0x8000}}) {
        events.clear();
        command(studio, me, TWinMSG::kControl, TWinMSG::kHello);
        player->Scan();
        command(studio, me, TWinMSG::kControl, goodbye);
        EXPECT_TRUE(player->Peers().empty()) << goodbye;
        EXPECT_EQ(events.last(), QStringLiteral("lost %1").arg(id)) << goodbye;
    }
    events.clear();
    command(studio, me, TWinMSG::kControl, 2);
    EXPECT_TRUE(events.isEmpty()) << "a Goodbye from no peer raises nothing";

    // With no peers nothing is sent.
    QElapsedTimer t;
    t.start();
    player->Broadcast(0x0400, 1);
    EXPECT_TRUE(player->SendData(0, 0, QByteArray(100, 'x')));
    EXPECT_LT(t.elapsed(), 50);
}

// The sender's handle is only what a packet says: a Hello in the player's own
// name, from a raw client, must not make the player its own peer.
TEST_F(WinMsg, AHelloInThePlayersOwnNameAddsNoPeer) {
    const std::uint32_t me = player->OwnHandle();
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(
        dir.path() + QStringLiteral("TQV_Mirelta.%1").arg(me, 8, 16, QLatin1Char('0')));
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    char hello[12];
    qToLittleEndian<std::uint32_t>(1, hello);
    qToLittleEndian<std::uint32_t>(me, hello + 4);
    qToLittleEndian<std::uint32_t>(std::uint32_t{TWinMSG::kControl} << 16 | TWinMSG::kHello,
                                   hello + 8);
    ASSERT_EQ(::send(fd, hello, sizeof hello, 0), static_cast<ssize_t>(sizeof hello));
    char reply[8];
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ::recv(fd, reply, sizeof reply, MSG_DONTWAIT) == sizeof reply; }, 5000))
        << "answered";
    ::close(fd);

    player->Scan();
    EXPECT_TRUE(player->Peers().empty());
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char(',')).toStdString();
}

// A peer may say Hello under any handle, as often as it likes: a flood of
// them between two scans costs the next scan one pass over them, and the one
// window among them that is there is found.
TEST_F(WinMsg, AFloodOfHelloCostsTheScanOnePass) {
    test::LinkThread studio(studioOptions());
    ASSERT_TRUE(studio.ok());
    const std::uint32_t hello = std::uint32_t{TWinMSG::kControl} << 16 | TWinMSG::kHello;
    for (std::uint32_t i = 0; i < 100'000; ++i) {
        const std::uint32_t handle = 0x40000000u + i;
        if (handle != studio.handle() && handle != player->OwnHandle()) {
            player->HandleMessage(handle, hello);
        }
        if (i == 50'000) {
            player->HandleMessage(studio.handle(), hello);
        }
    }
    QElapsedTimer t;
    t.start();
    player->Scan();
    EXPECT_LT(t.elapsed(), 2000);
    ASSERT_EQ(player->Peers().size(), 1u);
    EXPECT_EQ(player->Peers()[0].Handle, studio.handle());
}

TEST_F(WinMsg, CommandsAndBlocksArriveWithTheirSenderAndAreAnswered) {
    struct Seen {
        std::uint32_t sender = 0;
        std::uint32_t value = 0;
        QByteArray bytes;
    };
    auto seen = std::make_shared<Seen>();
    test::LinkThread studio(studioOptions(), [seen](TWinMSG& link) {
        link.setCommandHandler([seen](std::uint32_t w, std::uint32_t l) {
            seen->sender = w;
            seen->value = l;
            return 9;
        });
        link.setDataHandler([seen](std::uint32_t w, std::uint32_t kind, const QByteArray& bytes) {
            seen->sender = w;
            seen->value = kind;
            seen->bytes = bytes;
            return 0;
        });
    });
    command(studio, player->OwnHandle(), TWinMSG::kControl, TWinMSG::kHello);
    player->Scan();

    bool answered = false;
    EXPECT_EQ(player->SendCommand(studio.handle(), 0x0401, 3, &answered), 9);
    EXPECT_TRUE(answered);
    EXPECT_EQ(seen->sender, player->OwnHandle());
    EXPECT_EQ(seen->value, 0x04010003u);

    QByteArray pcm(22 + 3840, '\0');
    for (int i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<char>(i * 7);
    }
    EXPECT_TRUE(player->SendData(0, 0, pcm));
    EXPECT_EQ(seen->value, 0u);
    EXPECT_EQ(seen->bytes, pcm) << "the block arrives whole";
    EXPECT_TRUE(player->SendData(1, 0, QByteArray("\xff\xff\0\0\0\0", 6)));
    EXPECT_EQ(seen->value, 0x00010000u);
    EXPECT_EQ(seen->bytes.size(), 6) << "an empty title";
}

// A peer may call back while the player waits for its reply; the player
// serves the call meanwhile, and both replies arrive.
TEST_F(WinMsg, APeerThatCallsBackDuringASendIsServed) {
    const std::uint32_t me = player->OwnHandle();
    test::LinkThread studio(studioOptions(), [me](TWinMSG& link) {
        link.setCommandHandler([&link, me](std::uint32_t, std::uint32_t) {
            return link.SendCommand(me, TWinMSG::kControl, TWinMSG::kIdentify) + 100;
        });
    });
    QElapsedTimer t;
    t.start();
    bool answered = false;
    EXPECT_EQ(player->SendCommand(studio.handle(), 0x0400, 0, &answered), 107);
    EXPECT_TRUE(answered);
    EXPECT_LT(t.elapsed(), 400);
}

// A studio program that hangs costs the bounded wait once; it is skipped
// until it has answered, then served again.
TEST_F(WinMsg, AHungPeerCostsTheBoundedWaitOnce) {
    player.reset();
    TWinMSG::Options options;
    options.folder = dir.path();
    options.sendWaitMs = 300;
    options.scanMs = 50;
    player = TWinMSG::Create(options);
    ASSERT_TRUE(player);
    auto hangMs = std::make_shared<std::atomic<int>>(1500);
    test::LinkThread studio(studioOptions(), [hangMs](TWinMSG& link) {
        link.setCommandHandler([hangMs](std::uint32_t, std::uint32_t) {
            QThread::msleep(static_cast<unsigned long>(hangMs->exchange(0)));
            return 1;
        });
    });
    command(studio, player->OwnHandle(), TWinMSG::kControl, TWinMSG::kHello);
    player->Scan();
    ASSERT_EQ(player->Peers().size(), 1u);

    QElapsedTimer t;
    t.start();
    bool answered = true;
    player->SendCommand(studio.handle(), 0x0400, 0, &answered);
    EXPECT_FALSE(answered);
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_LT(t.elapsed(), 1000);
    t.restart();
    player->Broadcast(0x0400, 0);
    EXPECT_LT(t.elapsed(), 50) << "skipped while it owes a reply";
    EXPECT_EQ(player->Peers().size(), 1u) << "hung is not gone";

    // Once it has answered, a scan finds it answering again.
    QTest::qWait(1800);
    EXPECT_EQ(player->SendCommand(studio.handle(), 0x0400, 0, &answered), 1);
    EXPECT_TRUE(answered);
}

// Feeds never wait: packets to a window that answers 450 ms late queue up
// behind the one it holds, while a prompt window beside it gets all of its
// own at once and in order; every packet's end is reported once.
TEST_F(WinMsg, AFeedToASlowWindowNeverHoldsUpAnother) {
    struct Seen {
        std::mutex mutex;
        std::vector<std::uint32_t> values;
    };
    const auto window = [](std::shared_ptr<Seen> seen, unsigned long delayMs) {
        return [seen, delayMs](TWinMSG& link) {
            link.setDataHandler(
                [seen, delayMs](std::uint32_t, std::uint32_t kind, const QByteArray&) {
                    QThread::msleep(delayMs);
                    const std::lock_guard<std::mutex> lock(seen->mutex);
                    seen->values.push_back(kind);
                    return 0;
                });
        };
    };
    auto slowSeen = std::make_shared<Seen>();
    auto fastSeen = std::make_shared<Seen>();
    test::LinkThread slow(studioOptions(), window(slowSeen, 450));
    test::LinkThread fast(studioOptions(), window(fastSeen, 0));
    constexpr std::uint32_t kPackets = 20;
    std::map<std::uint32_t, std::uint32_t> next{{slow.handle(), 0}, {fast.handle(), 0}};
    std::map<std::uint32_t, int> ended;
    player->setFeed(
        [&](std::uint32_t handle, OutPacket& packet) {
            if (next[handle] == kPackets) {
                return false;
            }
            packet = {true, next[handle]++, QByteArray(3840, 'x')};
            return true;
        },
        [&](std::uint32_t handle, bool answered) { ended[handle] += answered ? 1 : 0; });

    QElapsedTimer t;
    t.start();
    player->Feed(slow.handle());
    player->Feed(fast.handle());
    EXPECT_LT(t.elapsed(), 100) << "a feed sends and returns";
    std::vector<std::uint32_t> all(kPackets);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard<std::mutex> lock(fastSeen->mutex);
            return fastSeen->values.size() == kPackets;
        },
        2000));
    {
        const std::lock_guard<std::mutex> lock(fastSeen->mutex);
        EXPECT_EQ(fastSeen->values, all);
    }
    EXPECT_EQ(ended[fast.handle()], static_cast<int>(kPackets));
    {
        const std::lock_guard<std::mutex> lock(slowSeen->mutex);
        EXPECT_LE(slowSeen->values.size(), 3u) << "one at a time, each after its reply";
    }
    EXPECT_EQ(next[slow.handle()], ended[slow.handle()] + 1u) << "only one on the wire";
    player->setFeed({}, {});
}

// A program that ends without Goodbye is dropped by the next scan; one that
// crashed leaves its socket file, which counts as gone and is cleared away.
TEST_F(WinMsg, VanishedAndStalePeersAreDropped) {
    {
        test::LinkThread studio(studioOptions());
        command(studio, player->OwnHandle(), TWinMSG::kControl, TWinMSG::kHello);
        player->Scan();
        ASSERT_EQ(player->Peers().size(), 1u);
    }
    player->Scan();
    EXPECT_TRUE(player->Peers().empty());
    EXPECT_TRUE(events.last().startsWith(QLatin1String("lost ")));

    // A socket file nobody listens on any more.
    const QString stale = dir.path() + QStringLiteral("TStudio.0000abcd");
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(stale).constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    events.clear();
    player->Announce(0xabcd);
    player->Scan();
    EXPECT_TRUE(player->Peers().empty());
    EXPECT_TRUE(events.isEmpty()) << "gone before it was verified: no peer lost";
    EXPECT_FALSE(QFile::exists(stale)) << "the stale file is cleared away";
    EXPECT_EQ(player->SendCommand(0xabcd, 0x0400, 0), 0);
}

TEST_F(WinMsg, AFolderOthersMayEnterIsRefused) {
    const QString open = dir.path() + QStringLiteral("open/");
    ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0755), 0);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    TWinMSG::Options options;
    options.folder = open;
    QString error;
    EXPECT_FALSE(TWinMSG::Create(options, &error));
    EXPECT_TRUE(error.contains(QLatin1String("others may enter it"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("runs without the studio link")));
    // A missing folder is made, private.
    options.folder = dir.path() + QStringLiteral("made");
    EXPECT_TRUE(TWinMSG::Create(options, &error)) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(options.folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace qvm
