#include "channel/ChannelHarness.h"
#include "config/RestartPlan.h"

namespace qvm::test {
namespace {

using audio::kErrFileOpen;

// A playing channel whose settings plan a restart every few hours, and the
// wall clock moved past that hour.
class PlannedRestart : public ChannelHarness {
  protected:
    TfrChannelForm& playingWithRestartEvery(std::uint8_t hours) {
        ChannelSettings data;
        data.Restart = RestartPlan{RestartPlan::kAfterHours, hours, 0}.Pack();
        TfrChannelForm& ch = make(0, data);
        startPlaying(ch);
        return ch;
    }
    void passHours(int hours) {
        FakeClock::wallDays = FakeClock::WallDays() + hours / 24.0 + 1e-6;
        run(10);
        settle();
    }
};

// The new stream of a planned restart continues the old one in the engine:
// its tap goes on before the engine takes it in, it plays once the two hold
// a buffer between them, at the old one's volume, and the old one is freed
// once the engine has switched away from it, not before.
TEST_F(PlannedRestart, HandsTheOldStreamOverInTheEngine) {
    TfrChannelForm& ch = playingWithRestartEvery(1);
    EXPECT_NEAR(ch.NextRestart(), FakeClock::WallDays() + 1.0 / 24, 1e-9);
    const audio::StreamHandle old = ch.Stream();
    ch.Fader_SetVolume(0.8);
    engine.setFill(old, 60 * 1764, 176400);
    passHours(1);
    ASSERT_EQ(ch.Status(), ChannelStatus::Buffer);
    EXPECT_TRUE(ch.Restarting());
    EXPECT_EQ(ch.OldStream(), old);
    const audio::StreamHandle fresh = ch.Stream();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(engine.continues(fresh), old);
    EXPECT_EQ(engine.dspCount(fresh), 1) << "the tap is on before the engine may switch";
    EXPECT_EQ(engine.dspCount(old), 1);
    const auto continued = engine.calls("Continue");
    const auto taps = engine.calls("SetDSP");
    ASSERT_EQ(continued.size(), 1u);
    ASSERT_FALSE(taps.empty());
    EXPECT_EQ(taps.back().stream, fresh);

    // What the old stream still holds counts: the two hold a buffer.
    engine.setFill(fresh, 35 * 1764, 176400);
    run(10);
    ASSERT_EQ(ch.Status(), ChannelStatus::Play);
    EXPECT_NEAR(ch.NextRestart(), FakeClock::WallDays() + 1.0 / 24, 1e-9);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"Online", "Online"}));
    EXPECT_TRUE(engine.exists(old)) << "still heard until the engine has switched";
    EXPECT_EQ(ch.OldStream(), old);
    EXPECT_FLOAT_EQ(engine.volume(fresh), engine.volume(old)) << "never set silent";
    EXPECT_TRUE(engine.calls("Play").size() == 1) << "its place in the mix is the old one's";
    EXPECT_EQ(engine.dspCount(fresh), 1);
    run(100);
    EXPECT_TRUE(engine.exists(old));

    audio::StreamStats handed;
    handed.handedOver = true;
    engine.setStats(old, handed);
    run(10);
    EXPECT_FALSE(engine.exists(old));
    EXPECT_EQ(ch.OldStream(), 0u);
    EXPECT_FALSE(ch.Restarting());
    EXPECT_EQ(engine.dspCount(fresh), 1);
    EXPECT_EQ(ch.Stream(), fresh);
}

// A new stream the engine cannot let continue the old one (the station has
// changed its format): the old one plays until the new one has buffered, and
// the new one starts on its own.
TEST_F(PlannedRestart, ToAnotherFormatKeepsTheOldStreamUntilTheNewOneHasBuffered) {
    TfrChannelForm& ch = playingWithRestartEvery(1);
    const audio::StreamHandle old = ch.Stream();
    FakeAudioEngine::OpenScript other;
    other.info = {48000, 2};
    engine.scriptOpen(other);
    passHours(1);
    ASSERT_EQ(ch.Status(), ChannelStatus::Buffer);
    EXPECT_TRUE(ch.Restarting());
    EXPECT_TRUE(engine.playing(old)) << "still audible";
    const audio::StreamHandle fresh = ch.Stream();
    EXPECT_EQ(engine.continues(fresh), 0u);
    EXPECT_EQ(engine.dspCount(fresh), 0) << "no tap left on it";
    engine.setFill(fresh, 95 * 1764, 176400);
    run(10);
    EXPECT_EQ(ch.Status(), ChannelStatus::Play);
    EXPECT_FALSE(engine.exists(old));
    EXPECT_EQ(ch.OldStream(), 0u);
    EXPECT_FALSE(ch.Restarting());
    EXPECT_EQ(engine.dspCount(fresh), 1);
    EXPECT_TRUE(engine.playing(fresh));
}

TEST_F(PlannedRestart, WhoseNewStreamFailsReleasesBothAndRetries) {
    TfrChannelForm& ch = playingWithRestartEvery(2);
    const audio::StreamHandle old = ch.Stream();
    engine.scriptOpen(Failing(kErrFileOpen));
    passHours(2);
    EXPECT_EQ(ch.Status(), ChannelStatus::Error);
    EXPECT_FALSE(engine.exists(old));
    EXPECT_EQ(ch.OldStream(), 0u);
    EXPECT_EQ(ch.Stream(), 0u);
    EXPECT_EQ(ch.ReconnectAt(), now() + 1000);
    ASSERT_GE(runUntil([&] { return ch.Status() == ChannelStatus::Buffer; }, 1100), 0);
}

TEST_F(PlannedRestart, OnlyWhenStudioPlaysWaitsForTheMainFaderAtZero) {
    ChannelSettings data;
    data.Restart = 1;  // taken as 24 hours, only while the studio plays
    TfrChannelForm& ch = make(0, data);
    mainFader = 100;
    startPlaying(ch);
    EXPECT_NEAR(ch.NextRestart(), FakeClock::WallDays() + 1.0, 1e-9);
    FakeClock::wallDays = FakeClock::WallDays() + 1.5;
    run(1000);
    EXPECT_FALSE(ch.Restarting());
    mainFader = 0;
    run(10);
    EXPECT_TRUE(ch.Restarting() || ch.ConnectPending());
}

TEST_F(PlannedRestart, StopDuringItSilencesBothStreams) {
    TfrChannelForm& ch = playingWithRestartEvery(1);
    const audio::StreamHandle old = ch.Stream();
    passHours(1);
    ASSERT_TRUE(ch.Restarting());
    ch.Stop();
    EXPECT_FALSE(engine.exists(old));
    EXPECT_EQ(ch.OldStream(), 0u);
    EXPECT_FALSE(ch.Restarting());
}

}  // namespace
}  // namespace qvm::test
