// The queue of what waits for one studio program: notices and titles always
// arrive, in order with the PCM around them; PCM is bounded by the audio it
// holds, the oldest going first, and dropping is counted by episode.
#include "studio/PeerQueue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qvm {
namespace {

constexpr std::int64_t kBlockUs = 20'000;
constexpr std::int64_t kCapacityUs = 100'000;  // five blocks

// One step of a case: 'n' a notice, 'p' a 20 ms PCM block, 'o' a pop. Each
// pushed packet carries its number in the order pushed.
struct QueueCase {
    const char* name;
    std::string steps;
    std::vector<std::uint32_t> popped;  // the numbers that came out, in order
    std::int64_t dropped;
    std::vector<std::int64_t> caughtUp;  // the episodes ended, by pop
    int episodesBegun;
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name << " " << c.steps;
}

class StudioPeerQueueCases : public ::testing::TestWithParam<QueueCase> {};

TEST_P(StudioPeerQueueCases, DeliversInOrderAndDropsOnlyTheOldestPcm) {
    const QueueCase& c = GetParam();
    PeerQueue queue(kCapacityUs);
    std::uint32_t number = 0;
    std::vector<std::uint32_t> popped;
    std::vector<std::int64_t> caughtUp;
    int begun = 0;
    for (const char step : c.steps) {
        if (step == 'n') {
            queue.pushNote({false, number++, {}});
        } else if (step == 'p') {
            begun += queue.pushPcm({true, number++, QByteArray(64, 'x')}, kBlockUs) ? 1 : 0;
        } else {
            OutPacket next;
            std::int64_t ended = -1;
            if (queue.pop(next, &ended)) {
                popped.push_back(next.value);
                if (ended > 0) {
                    caughtUp.push_back(ended);
                }
            }
        }
        EXPECT_LE(queue.pcmUs(), kCapacityUs);
    }
    // What is left comes out too.
    OutPacket next;
    while (queue.pop(next)) {
        popped.push_back(next.value);
    }
    EXPECT_EQ(popped, c.popped);
    EXPECT_EQ(queue.droppedTotal(), c.dropped);
    EXPECT_EQ(caughtUp, c.caughtUp);
    EXPECT_EQ(begun, c.episodesBegun);
    EXPECT_TRUE(queue.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StudioPeerQueueCases,
    ::testing::Values(
        QueueCase{"within_bound_nothing_goes", "pnppnp", {0, 1, 2, 3, 4, 5}, 0, {}, 0},
        // Eight blocks into five places: 0, 1 and 3 go; the notice posted
        // between them stays, and in its place.
        QueueCase{"oldest_pcm_goes_notes_stay", "ppnpppppp", {2, 4, 5, 6, 7, 8}, 3, {}, 1},
        // Only notices, many more than the PCM bound: none is lost.
        QueueCase{"notes_are_never_dropped",
                  "nnnnnnnnnnnn",
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                  0,
                  {},
                  0},
        // A program that falls behind, catches up (every queued block taken:
        // the episode ends with its count), then falls behind again.
        QueueCase{"two_episodes",
                  "ppppppp"
                  "ooooo"
                  "pppppppp"
                  "ooooo",
                  {2, 3, 4, 5, 6, 10, 11, 12, 13, 14},
                  5,
                  {2, 3},
                  2},
        // Dropping that goes on while notices wait: the notices keep their
        // place before the blocks posted after them.
        QueueCase{
            "notes_keep_their_place_while_dropping", "pppppnppppp", {5, 6, 7, 8, 9, 10}, 5, {}, 1}),
    [](const ::testing::TestParamInfo<QueueCase>& step) { return std::string(step.param.name); });

// A block longer than the whole bound is still sent (alone), and a program
// that leaves during an episode reports what it lost.
TEST(StudioPeerQueue, AnOversizedBlockStaysAloneAndLeavingEndsTheEpisode) {
    PeerQueue queue(kCapacityUs);
    EXPECT_FALSE(queue.pushPcm({true, 1, {}}, kBlockUs));
    EXPECT_TRUE(queue.pushPcm({true, 2, {}}, 3 * kCapacityUs));
    EXPECT_EQ(queue.pcmBlocks(), 1u);
    EXPECT_TRUE(queue.dropping());
    EXPECT_EQ(queue.endEpisode(), 1);
    EXPECT_FALSE(queue.dropping());
    EXPECT_EQ(queue.endEpisode(), 0) << "no episode under way";
}

// The answer to a repeated question waits once; a notice of another kind, or
// one after the first was taken, is queued again.
TEST(StudioPeerQueue, ARepeatedAnswerWaitsOnce) {
    PeerQueue queue(kCapacityUs);
    for (int i = 0; i < 100; ++i) {
        queue.pushNoteOnce({false, 0x04000000, {}});
    }
    EXPECT_EQ(queue.notes(), 1u);
    queue.pushNoteOnce({false, 0x04010000, {}});
    queue.pushNoteOnce({false, 0x04000000, {}});
    EXPECT_EQ(queue.notes(), 3u);
}

}  // namespace
}  // namespace qvm
