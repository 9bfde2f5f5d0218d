// Taking a live stream's connect burst, with the time made up: the ring
// keeps only the newest buffer length while the burst comes, the reader
// catches up once the audio comes at the sender's pace, and a sender that
// is simply faster than real time is played after all once more than any
// burst has been dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/BurstTrim.h"
#include "audio/PcmRing.h"

namespace qvm::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRate = 8000;
constexpr std::size_t kFrameBytes = 4;  // 16-bit stereo
constexpr std::size_t kBytesPerSecond = kRate * kFrameBytes;
constexpr std::size_t kNominal = kBytesPerSecond;  // a buffer of one second

struct Case {
    const char* name;
    bool live;
    double burstSpeed;  // of real time, for the first `burst`
    std::chrono::milliseconds burst;
    double speed;  // of real time, after it
    std::chrono::milliseconds caughtUpFrom;
    std::chrono::milliseconds caughtUpBy;
};

TEST(BurstTrim, KeepsTheNewestBufferUntilTheLiveEdge) {
    // A faster sender is taken for a burst until the most a burst can be
    // has gone: with two seconds of audio a second and a buffer of one, that
    // is after half a minute and a second.
    constexpr auto kAllTrimmed =
        std::chrono::milliseconds(BurstTrim::kMaxTrimSeconds * 1000 / 2 + 500);
    const Case cases[] = {
        {"a burst, then the sender's pace", true, 20.0, 300ms, 1.0, 300ms + BurstWatch::kWindow,
         400ms + BurstWatch::kWindow},
        {"a sender faster than real time", true, 2.0, 0ms, 2.0, kAllTrimmed - 100ms,
         kAllTrimmed + 100ms},
        {"a file", false, 20.0, 300ms, 1.0, 20ms, 20ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BurstTrim trim(kBytesPerSecond);
        PcmRing ring(2 * kNominal, kFrameBytes);
        const std::vector<std::uint8_t> packet(kBytesPerSecond, 0);
        const auto start = BurstTrim::Clock::time_point{} + 1h;
        double decoded = 0.0;  // seconds
        std::optional<std::chrono::milliseconds> caughtUpAt;
        for (auto elapsed = 20ms; elapsed <= 40s && !caughtUpAt; elapsed += 20ms) {
            const double seconds = (elapsed <= c.burst ? c.burstSpeed : c.speed) * 0.020;
            const std::size_t bytes =
                static_cast<std::size_t>(std::lround(seconds * kRate)) * kFrameBytes;
            trim.trim(ring, kNominal, bytes);
            ASSERT_EQ(ring.write(packet.data(), bytes), bytes);
            ASSERT_LE(ring.readable(), kNominal);
            decoded += static_cast<double>(bytes) / kFrameBytes / kRate;
            if (trim.caughtUp(start + elapsed, decoded, c.live)) {
                caughtUpAt = elapsed;
            }
        }
        ASSERT_TRUE(caughtUpAt);
        EXPECT_GE(*caughtUpAt, c.caughtUpFrom);
        EXPECT_LE(*caughtUpAt, c.caughtUpBy);
        if (c.live) {
            // The ring holds the newest buffer length: the stream plays that
            // far behind what came last, not the whole burst further.
            EXPECT_EQ(ring.readable(), kNominal);
        }
    }
}

}  // namespace
}  // namespace qvm::audio
