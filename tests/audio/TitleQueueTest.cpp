// Titles read ahead of the audio wait for the mixer to reach their audio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/InbandTitles.h"

namespace qvm::audio {
namespace {

TEST(TitleQueue, ATitleIsDueWhenItsAudioIsReadAndTheNewestDueWins) {
    TitleQueue queue;
    queue.push(1000, "A");
    queue.push(5000, "B");
    queue.push(6000, "C");
    const struct {
        std::uint64_t read;
        std::string due;
    } steps[] = {
        {0, ""}, {999, ""}, {1000, "A"}, {1000, ""}, {5999, "B"}, {10000, "C"}, {20000, ""},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(queue.due(s.read), s.due) << s.read;
    }
    EXPECT_TRUE(queue.empty());
    // Two due at once: the earlier one is passed over.
    queue.push(100, "D");
    queue.push(200, "E");
    EXPECT_EQ(queue.due(300), "E");
    EXPECT_TRUE(queue.empty());
}

TEST(TitleQueue, AtMostKMaxWaitAndTheOldestGoFirst) {
    TitleQueue queue;
    for (std::size_t i = 0; i < TitleQueue::kMax + 3; ++i) {
        queue.push(1000 + i, std::to_string(i));
    }
    const std::vector<std::string> all = queue.takeAll();
    ASSERT_EQ(all.size(), TitleQueue::kMax);
    EXPECT_EQ(all.front(), "3");
    EXPECT_EQ(all.back(), std::to_string(TitleQueue::kMax + 2));
    EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace qvm::audio
