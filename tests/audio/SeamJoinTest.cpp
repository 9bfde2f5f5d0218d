// Lining a new connection's audio up with the old audio, with the time and
// the audio made up: where the join is made (the first new frame after the
// old audio's last, whatever the old stream played meanwhile), what a join
// across a gap keeps, and when the search gives up.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "audio/SeamJoin.h"

#include "ProgrammeAudio.h"

namespace qvm::audio {
namespace {

using namespace std::chrono_literals;
using Clock = SeamJoin::Clock;

constexpr std::uint32_t kRate = 8000;
constexpr std::uint32_t kChans = 2;
constexpr std::size_t kPacket = 160;  // frames: 20 ms

// Music-like stereo audio: a tone with noise, every sample different.
std::vector<std::int16_t> Programme(std::size_t frames, unsigned seed) {
    return test::Programme(frames, seed, kRate, kChans);
}

std::vector<std::int16_t> Slice(const std::vector<std::int16_t>& audio, std::size_t from,
                                std::size_t to) {
    return test::Slice(audio, from, to, kChans);
}

// The old stream's newest second as of frame `end`, as its reader keeps it.
std::vector<std::int16_t> TailAt(const std::vector<std::int16_t>& programme, std::size_t end) {
    return Slice(programme, end > kRate ? end - kRate : 0, end);
}

// The programme frame the joined audio begins with: the first kept frame of
// the pending audio, or the frame after the skipped ones still to come.
std::size_t JoinedAt(std::size_t freshFrom, const SeamJoin::Join& join) {
    return freshFrom + join.from + join.skipFrames;
}

// A stream continuing another: its connection delivers the programme from
// `freshFrom`, held in its ring up to `heldTo` and then in packets as it
// comes; the other had committed `tailAt` frames when its tail was taken,
// `newerAt` when the search takes it again (0: the same), and stops at
// `oldEnd`.
struct LineUpCase {
    const char* name;
    std::size_t freshFrom;
    std::size_t heldTo;
    std::size_t freshTo;
    std::size_t tailAt;
    std::size_t newerAt;
    std::size_t oldEnd;
    bool oldGoesOn;
    bool lined;
};

TEST(SeamJoin, LineUpJoinsAfterTheOtherStreamsLastFrame) {
    const LineUpCase cases[] = {
        {"found in the burst; the other went on meanwhile", 2 * kRate, 6 * kRate + kRate / 2,
         7 * kRate, 6 * kRate, 0, 6 * kRate + kRate / 3, true, true},
        {"the other went on beyond the audio seen", 2 * kRate, 5 * kRate, 7 * kRate, 6 * kRate, 0,
         8 * kRate, true, true},
        {"side by side: found in the other's newer audio", 6 * kRate + kRate / 2,
         6 * kRate + kRate / 2, 9 * kRate, 6 * kRate, 7 * kRate, 7 * kRate + kRate / 5, true, true},
        {"the other was freed meanwhile", 2 * kRate, 5 * kRate, 7 * kRate, 6 * kRate, 0,
         6 * kRate + kRate / 3, false, false},
    };
    const std::vector<std::int16_t> programme = Programme(10 * kRate, 11);
    for (const LineUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeamJoin seam(kRate, kChans);
        auto now = Clock::time_point{} + 1h;
        ASSERT_TRUE(seam.beginLineUp(Slice(programme, c.freshFrom, c.heldTo),
                                     TailAt(programme, c.tailAt), c.tailAt, now));
        std::optional<SeamJoin::Join> join;
        for (std::size_t at = c.heldTo; at < c.freshTo && !join; at += kPacket) {
            now += 20ms;
            if (seam.wantsNewerTail(now) && c.newerAt != 0) {
                seam.retakeTail(TailAt(programme, c.newerAt), c.newerAt, now);
            }
            seam.append(programme.data() + at * kChans, kPacket * kChans);
            seam.search();
            if (seam.lineUpDue(now)) {
                join = seam.joinLineUp(c.oldEnd, c.oldGoesOn, kRate);
            }
        }
        ASSERT_TRUE(join);
        EXPECT_EQ(join->lined, c.lined);
        EXPECT_FALSE(seam.active());
        const std::size_t pending = seam.takePending().size() / kChans;
        if (c.lined) {
            EXPECT_EQ(JoinedAt(c.freshFrom, *join), c.oldEnd);
        } else {
            // The newest buffer length, for the other to fade into.
            EXPECT_EQ(pending - join->from, kRate);
            EXPECT_EQ(join->skipFrames, 0U);
        }
    }
}

// A rejoin across a gap: the new connection's audio does not hold the old.
struct GapCase {
    const char* name;
    std::size_t silentStart;  // frames of digital silence the new decoder begins with
    std::size_t fresh;        // frames of new audio after them
    std::size_t held;         // frames the ring still holds
    std::size_t expectFrom;
};

TEST(SeamJoin, JoinAcrossAGapTopsTheRingUpFromTheNewAudiosFirstSound) {
    constexpr std::size_t kNominal = kRate;
    const GapCase cases[] = {
        {"a fresh burst is cut to what tops the ring up", 0, 3 * kRate, kRate * 6 / 10,
         3 * kRate - kRate * 4 / 10},
        {"the decoder's warm-up silence is left out", kRate / 40, kRate / 5, kRate * 6 / 10,
         kRate / 40},
        {"a full ring still takes the frames of the bend", 0, kRate, kRate,
         kRate - kRate * SeamJoin::kBendMs / 1000},
    };
    const std::vector<std::int16_t> old = Programme(2 * kRate, 1);
    const std::vector<std::int16_t> other = Programme(3 * kRate, 2);
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeamJoin seam(kRate, kChans);
        seam.beginRejoin(old);
        const std::vector<std::int16_t> silence(c.silentStart * kChans, 0);
        seam.append(silence.data(), silence.size());
        seam.append(other.data(), c.fresh * kChans);
        seam.search();
        const std::int16_t* last = old.data() + old.size() - kChans;
        const SeamJoin::Join join = seam.joinRejoin(c.held, kNominal, last);
        EXPECT_FALSE(join.lined);
        EXPECT_EQ(join.from, c.expectFrom);
        const std::vector<std::int16_t> pending = seam.takePending();
        // Bent from the old audio's last frame.
        EXPECT_NEAR(pending[join.from * kChans], last[0], 200);
        EXPECT_NEAR(pending[join.from * kChans + 1], last[1], 200);
    }
}

// The search goes on while the answer can still come: through a new
// connection's burst, which holds the overlap, and for a stream continuing
// another until the other's newest audio has had time to arrive; it never
// waits until the ring runs dry.
struct PatienceCase {
    const char* name;
    bool lineUp;
    std::chrono::milliseconds burst;  // the new audio comes at four times real time
    std::chrono::milliseconds ringAtStart;
    std::chrono::milliseconds dueFrom;
};

TEST(SeamJoin, SearchEndsWhenTheOverlapCanNoLongerCome) {
    constexpr auto kLiveEdgeSeen = BurstWatch::kWindow;
    const PatienceCase cases[] = {
        {"rejoin: through the burst to the live edge", false, 1000ms, 5000ms,
         1000ms + kLiveEdgeSeen},
        {"rejoin: before the ring runs dry", false, 1000ms, 700ms, 700ms - SeamJoin::kJoinBy},
        {"line-up: at the live edge, once the other's audio had time to come", true, 200ms, 0ms,
         SeamJoin::kLineUpPatience},
        {"line-up: a burst longer than that", true, 2000ms, 0ms, 2000ms + kLiveEdgeSeen},
    };
    // Unrelated audio: nothing is ever found.
    const std::vector<std::int16_t> old = Programme(kRate, 5);
    const std::vector<std::int16_t> fresh = Programme(20 * kRate, 6);
    for (const PatienceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeamJoin seam(kRate, kChans);
        const auto start = Clock::time_point{} + 1h;
        if (c.lineUp) {
            ASSERT_TRUE(seam.beginLineUp({}, old, kRate, start));
        } else {
            seam.beginRejoin(old);
        }
        std::optional<std::chrono::milliseconds> dueAt;
        double audio = 0.0;
        std::size_t appended = 0;
        for (auto elapsed = 10ms; elapsed <= 3000ms && !dueAt; elapsed += 10ms) {
            audio += (elapsed <= c.burst ? 4.0 : 1.0) * 0.010;
            const auto frames = static_cast<std::size_t>(audio * kRate);
            seam.append(fresh.data() + appended * kChans, (frames - appended) * kChans);
            appended = frames;
            seam.search();
            const auto now = start + elapsed;
            if (c.lineUp ? seam.lineUpDue(now) : seam.rejoinDue(now, c.ringAtStart - elapsed)) {
                dueAt = elapsed;
            }
        }
        ASSERT_TRUE(dueAt);
        EXPECT_GE(*dueAt, c.dueFrom);
        EXPECT_LE(*dueAt, c.dueFrom + 100ms);
    }
}

}  // namespace
}  // namespace qvm::audio
