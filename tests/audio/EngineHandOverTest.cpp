// A stream that continues another (a planned restart): the real engine, the
// fixture server on loopback, the null output.
#include <atomic>
#include <thread>

#include "EngineTestSupport.h"
#include "support/StreamServer.h"

namespace qvm::audio::test {
namespace {

using qvm::test::MountSpec;
using qvm::test::Script;
using qvm::test::StreamServer;
using qvm::test::Tone;

class EngineHandOver : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Script steps;
        for (int k = 0; k < 20; ++k) {
            steps.push_back(Tone{300.0 + 50.0 * k, 0.5, 0.5});
        }
        // One stream for every listener, and one that starts anew for each.
        server.addMount("/shared.mp3",
                        MountSpec{.metaint = 0, .loop = true, .shared = true, .script = steps});
        server.addMount("/anew.mp3", MountSpec{.metaint = 0, .loop = true, .script = steps});
        server.addMount(
            "/mono.mp3",
            MountSpec{.channels = 1, .metaint = 0, .loop = true, .shared = true, .script = steps});
    }

    // Opens the path and plays it once its buffer is full.
    StreamHandle play(const std::string& path) {
        const StreamHandle stream = open(server.url(path));
        EXPECT_TRUE(waitFill(stream, 90, milliseconds(10000)));
        EXPECT_TRUE(m_engine->ChannelPlay(stream));
        return stream;
    }

    StreamStats stats(StreamHandle stream) {
        StreamStats s;
        EXPECT_TRUE(m_engine->ChannelGetStats(stream, s));
        return s;
    }

    StreamServer server;
};

// Calls of a DSP callback, from the mixer thread.
struct Calls {
    std::atomic<int> count{0};
    static void onBlock(DspHandle, StreamHandle, void*, std::uint32_t, void* user) {
        static_cast<Calls*>(user)->count.fetch_add(1);
    }
};

// Only a playing stream can be continued, only once, only by a stream of its
// rate and channel count that is not playing itself.
TEST_F(EngineHandOver, RefusesWhatCannotContinue) {
    const StreamHandle old = play("/shared.mp3");
    const StreamHandle idle = open(server.url("/shared.mp3"));
    const StreamHandle mono = open(server.url("/mono.mp3"));
    const StreamHandle playing = play("/shared.mp3");
    const StreamHandle fresh = open(server.url("/shared.mp3"));
    const StreamHandle second = open(server.url("/shared.mp3"));
    const struct {
        const char* what;
        StreamHandle stream;
        StreamHandle from;
        std::int32_t error;
    } refused[] = {
        {"no such stream", 4711, old, kErrHandle},
        {"itself", old, old, kErrHandle},
        {"another channel count", mono, old, kErrFormat},
        {"from one not playing", fresh, idle, kErrNoPlay},
        {"one playing already", playing, old, kErrAlready},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(m_engine->ChannelContinue(r.stream, r.from));
        EXPECT_EQ(m_engine->ErrorGetCode(), r.error);
    }
    ASSERT_TRUE(m_engine->ChannelContinue(fresh, old)) << m_engine->ErrorGetCode();
    EXPECT_FALSE(m_engine->ChannelContinue(second, old)) << "continued already";
    EXPECT_EQ(m_engine->ErrorGetCode(), kErrAlready);
    EXPECT_FALSE(m_engine->ChannelContinue(fresh, playing)) << "continues already";
    EXPECT_EQ(m_engine->ErrorGetCode(), kErrAlready);
    EXPECT_TRUE(m_engine->ChannelPlay(fresh)) << "it has its place already";
    EXPECT_FALSE(m_engine->ChannelSetPosition(fresh, m_engine->ChannelGetPosition(fresh) + 4))
        << "it begins where the old one ends";
}

// How the two meet, by the server: the same stream for every listener is
// spliced, one that starts anew for each is faded into. Either way the old
// stream's callbacks stop once it has handed over and the new one's run.
TEST_F(EngineHandOver, SplicedWhereTheAudioIsTheSameElseCrossFaded) {
    const struct {
        const char* path;
        HandOver expected;
    } cases[] = {{"/shared.mp3", HandOver::Spliced}, {"/anew.mp3", HandOver::CrossFaded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const StreamHandle old = play(c.path);
        std::this_thread::sleep_for(milliseconds(1000));
        Calls oldCalls;
        Calls freshCalls;
        ASSERT_NE(m_engine->ChannelSetDSP(old, &Calls::onBlock, &oldCalls, 0), 0u);
        const StreamHandle fresh = open(server.url(c.path));
        ASSERT_NE(m_engine->ChannelSetDSP(fresh, &Calls::onBlock, &freshCalls, 0), 0u);
        ASSERT_TRUE(m_engine->ChannelContinue(fresh, old)) << m_engine->ErrorGetCode();
        ASSERT_TRUE(WaitUntil([&] { return stats(old).handedOver; }, milliseconds(6000)));
        EXPECT_EQ(stats(fresh).handOver, c.expected);
        const int oldThen = oldCalls.count.load();
        const int freshThen = freshCalls.count.load();
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_EQ(oldCalls.count.load(), oldThen) << "the old stream still runs its callbacks";
        EXPECT_GT(freshCalls.count.load(), freshThen + 10);
        EXPECT_EQ(stats(fresh).stalls, 0u);
        EXPECT_EQ(stats(old).stalls, 0u);
        EXPECT_TRUE(m_engine->StreamFree(old));
        EXPECT_TRUE(m_engine->StreamFree(fresh));
    }
}

// The old stream freed before the switch (its channel stopped, say): the new
// one takes its place in the mix as soon as it has lined up.
TEST_F(EngineHandOver, TheNewStreamPlaysWhenTheOldOneIsFreedFirst) {
    const StreamHandle old = play("/shared.mp3");
    const StreamHandle fresh = open(server.url("/shared.mp3"));
    ASSERT_TRUE(m_engine->ChannelContinue(fresh, old));
    ASSERT_TRUE(m_engine->StreamFree(old));
    ASSERT_TRUE(
        WaitUntil([&] { return stats(fresh).handOver != HandOver::None; }, milliseconds(5000)));
    // Taken at the pace it plays (the reader took its own ring back while it
    // lined up, which counts as taken too).
    std::this_thread::sleep_for(milliseconds(500));
    const std::int64_t before = m_engine->ChannelGetPosition(fresh);
    std::this_thread::sleep_for(milliseconds(1000));
    const std::int64_t played = m_engine->ChannelGetPosition(fresh) - before;
    EXPECT_GT(played, 44100 * 4 * 8 / 10) << "the new stream does not play";
    EXPECT_LT(played, 44100 * 4 * 12 / 10);
    EXPECT_EQ(stats(fresh).stalls, 0u);
}

}  // namespace
}  // namespace qvm::audio::test
