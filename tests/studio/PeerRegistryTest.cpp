// The peers a window keeps: verified by a scan against the folder's windows,
// kept in the folder's order (handles taken as signed, as the listing sorts
// them), and lost when their window goes, stops answering or is taken by
// another class. No sockets: the folder's listing and who answers are given.
#include "studio/PeerRegistry.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <vector>

namespace qvm {
namespace {

constexpr std::uint32_t kOwn = 0x0badf00d;

struct RegistryCase {
    const char* name;
    std::vector<std::uint32_t> hello;        // announced before the first scan, in this order
    std::uint32_t helloWhenFound;            // announced from inside the first peer found, or 0
    std::vector<PeerWindow> folder;          // listed at the first scan, as the folder sorts them
    std::vector<PeerWindow> later;           // listed at the second scan
    std::vector<std::uint32_t> silentLater;  // listed at the second scan, but not answering
    std::vector<std::uint32_t> peers;        // after the second scan
    const char* events;                      // of both scans, "|" between them
};

TEST(StudioPeerRegistry, PeersAreVerifiedKeptInOrderAndLostWithTheirWindow) {
    const PeerWindow low{0x00000010, "TStudio"};
    const PeerWindow mid{0x7fffffff, "TStudio"};
    const PeerWindow sign{0x80000000, "TStudio"};
    const PeerWindow high{0xf0000000, "TStudio"};
    const PeerWindow other{0x00000020, "TOther"};
    const RegistryCase cases[] = {
        // Handles of the upper half sort first; each is found under the
        // class its window has, in the order they said Hello.
        {"handles on both sides of the sign bit",
         {low.Handle, high.Handle, mid.Handle, sign.Handle},
         0,
         {sign, high, low, mid},
         {sign, high, low, mid},
         {},
         {sign.Handle, high.Handle, low.Handle, mid.Handle},
         "found 10 TStudio, found f0000000 TStudio, found 7fffffff TStudio, "
         "found 80000000 TStudio, |"},
        // Another class under a peer's handle is another program; a window
        // gone from the folder or not answering is gone.
        {"a window replaced, one gone, one silent",
         {high.Handle, low.Handle, other.Handle, mid.Handle},
         0,
         {high, low, other, mid},
         {{high.Handle, "TOther"}, other, mid},
         {other.Handle},
         {mid.Handle},
         "found f0000000 TStudio, found 10 TStudio, found 20 TOther, found 7fffffff TStudio, "
         "|, lost f0000000, lost 10, lost 20"},
        // A Hello that arrives while the scan runs (a peer found is sent to
        // at once, and the send serves what arrives meanwhile) waits for the
        // next scan.
        {"a Hello during the scan waits for the next",
         {low.Handle},
         other.Handle,
         {low, other},
         {low, other},
         {},
         {low.Handle, other.Handle},
         "found 10 TStudio, |, found 20 TOther"},
    };
    for (const RegistryCase& c : cases) {
        PeerRegistry registry(kOwn);
        QStringList events;
        std::vector<std::uint32_t> silent;
        bool announced = false;
        const auto alive = [&silent](std::uint32_t handle) {
            return std::find(silent.begin(), silent.end(), handle) == silent.end();
        };
        const auto found = [&](const PeerWindow& p) {
            events << QStringLiteral("found %1 %2")
                          .arg(p.Handle, 0, 16)
                          .arg(QString::fromUtf8(p.ClassName));
            if (c.helloWhenFound != 0 && !announced) {
                announced = true;
                registry.announce(c.helloWhenFound);
            }
        };
        const auto lost = [&](const PeerWindow& p) {
            events << QStringLiteral("lost %1").arg(p.Handle, 0, 16);
        };
        for (const std::uint32_t handle : c.hello) {
            EXPECT_TRUE(registry.announce(handle)) << c.name;
        }
        registry.scan(c.folder, alive, found, lost);
        events << QStringLiteral("|");
        silent = c.silentLater;
        registry.scan(c.later, alive, found, lost);

        std::vector<std::uint32_t> peers;
        for (const PeerWindow& p : registry.peers()) {
            peers.push_back(p.Handle);
        }
        EXPECT_EQ(peers, c.peers) << c.name;
        EXPECT_EQ(events.join(QLatin1String(", ")).toStdString(), c.events) << c.name;
    }
}

}  // namespace
}  // namespace qvm
