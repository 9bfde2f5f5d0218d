/*
 * Tests one channel's state machine from Stop through Connect, Buffer, Play and Error, against a
 * scripted fake engine and a fake clock, by ticking in fixed steps and reading what the recording
 * view last showed. Scripts queued with scriptOpen decide, in order, how each later connect
 * attempt ends, and setFill, setStats and feedDsp push buffer levels, stream counters and tap
 * samples into an open stream between ticks. Fills are given against a capacity of 176400, so each
 * 1764 is one percent. Several tests loop over cases and clear channels, views and events first,
 * so each case starts from a fresh channel 0.
 */
#include <QFile>

#include "channel/ChannelDisplay.h"
#include "channel/ChannelHarness.h"
#include "channel/StreamText.h"

namespace qvm::test {
namespace {

using audio::kErrFileOpen;
using audio::kErrTimeout;

// Adds a way to hold a connect attempt inside the engine, so tests can stop or destroy a channel
// while its attempt is still running on another thread.
class ChannelStates : public ChannelHarness {
  protected:
    // A channel whose connect attempt hangs in the engine until it is told to give up.
    TfrChannelForm& connectingForever() {
        // A blocking script makes the next open wait in the engine until the attempt is told to
        // give up.
        FakeAudioEngine::OpenScript blocked;
        blocked.block = true;
        engine.scriptOpen(blocked);
        TfrChannelForm& ch = make();
        ch.Play();
        tickAll();
        // The open runs off the ticking thread, so this waits in real time until the engine has
        // the attempt in hand; later Stop or destroy calls then meet a pending attempt and not one
        // that has not started yet.
        waitReal([&] { return engine.blockedOpens() > 0; });
        EXPECT_EQ(engine.blockedOpens(), 1);
        return ch;
    }
};

// Covers the idle page and that Play on a running channel neither reconnects nor replaces its
// stream.
TEST_F(ChannelStates, StoppedChannelShowsNothingAndPlayOnlyStartsAStoppedOne) {
    TfrChannelForm& ch = make();
    tickAll();
    const RecordingView& v = *views[0];
    EXPECT_EQ(ch.Status(), ChannelStatus::Stop);
    EXPECT_EQ(v.statusWord, QStringLiteral("Stop"));
    EXPECT_EQ(v.statusColor, QColor(0, 0, 0));
    EXPECT_EQ(v.gauge, 0);
    EXPECT_TRUE(v.breakTime.isEmpty() && v.playTime.isEmpty() && v.toConnect.isEmpty());
    EXPECT_EQ(v.indicatorRatio, 0);
    // With no stream, the caption shows the channel's URL.
    EXPECT_EQ(v.caption, QStringLiteral("http://radio.invalid/live"));

    startPlaying(ch);
    const auto stream = ch.Stream();
    ch.Play();  // already running: nothing changes
    run(50);
    EXPECT_EQ(ch.Status(), ChannelStatus::Play);
    EXPECT_EQ(ch.Stream(), stream);
    // A second open would mean Play had restarted a playing channel.
    EXPECT_EQ(engine.opened().size(), 1u);
}

// Follows one connect through each state and checks what every state sets on entry, then what Stop
// takes back.
TEST_F(ChannelStates, ConnectBufferPlayWithEntryActions) {
    FakeAudioEngine::OpenScript s;
    s.info = {44100, 2};
    // The station name is taken from the icy-name header, and the bitrate line combines icy-br
    // with the channel count from info.
    s.icy = {"icy-name: Radio X", "icy-br:128"};
    engine.scriptOpen(s);
    TfrChannelForm& ch = make();
    run(100);
    ch.Play();
    EXPECT_EQ(ch.Status(), ChannelStatus::Connect);
    EXPECT_EQ(ch.BreakStart(), now()) << "entering Connect starts break timing";
    tickAll();
    EXPECT_TRUE(ch.ConnectPending());
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Connect"));
    settle();
    ASSERT_EQ(ch.Status(), ChannelStatus::Buffer);
    EXPECT_EQ(ch.ReconnectAt(), now() + 1000) << "buffering watchdog = Buffer seconds";
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Buffer"));

    // 88200 of 176400 is 50 percent, so the gauge reads 50 and the channel keeps buffering.
    engine.setFill(ch.Stream(), 88200, 176400);  // 50 %
    run(10);
    EXPECT_EQ(views[0]->gauge, 50);
    EXPECT_EQ(ch.Status(), ChannelStatus::Buffer);
    // 160000 of 176400 is about 90.7 percent, above the level that starts playback, so the next
    // tick moves the channel to Play.
    engine.setFill(ch.Stream(), 160000, 176400);  // 90.7 %
    run(10);
    ASSERT_EQ(ch.Status(), ChannelStatus::Play);
    EXPECT_EQ(ch.PlayStart(), now());
    EXPECT_EQ(ch.BreakStart(), 0);
    EXPECT_EQ(ch.ReconnectAt(), 0);
    EXPECT_EQ(ch.ErrorCount(), 0);
    EXPECT_EQ(eventNames(), std::vector<std::string>{"Online"});
    EXPECT_TRUE(engine.playing(ch.Stream()));
    // The fader ramps the volume up later, so the stream starts at zero.
    EXPECT_EQ(engine.volume(ch.Stream()), 0.0f) << "a stream starts silent";
    EXPECT_EQ(engine.dspCount(ch.Stream()), 1);
    EXPECT_EQ(ch.Message(), QStringLiteral("Online"));
    run(10);
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Online"));
    EXPECT_EQ(views[0]->statusColor, QColor(0, 128, 0));
    EXPECT_EQ(ch.Silence().Mode(), TSilence::WatchSilence);
    // The leading space after "icy-name:" is kept.
    EXPECT_EQ(views[0]->station, QStringLiteral(" Radio X")) << "kept as received";
    EXPECT_EQ(views[0]->bitrateLine, QStringLiteral("128 Stereo"));
    EXPECT_TRUE(ch.TitleChanged());

    ch.Stop();
    EXPECT_EQ(ch.Status(), ChannelStatus::Stop);
    EXPECT_EQ(ch.Stream(), 0u);
    // Handle 1 is the stream the only open made, so it must be freed by Stop.
    EXPECT_FALSE(engine.exists(1));
    EXPECT_TRUE(ch.StationName().isEmpty() && ch.BitrateText().isEmpty() && ch.Title().isEmpty());
    EXPECT_EQ(views[0]->bitrateLine, QString());
    EXPECT_EQ(ch.PlayStart(), 0);
    EXPECT_EQ(ch.Silence().Mode(), TSilence::Off);
    EXPECT_EQ(eventNames(), std::vector<std::string>{"Online"}) << "Stop raises no event";
}

// Queues 23 failing opens, records the fake time of each one, and checks the gaps between them,
// the error count and when the break event came.
TEST_F(ChannelStates, FailedConnectsRetryAfterOneTwoUpToTwentySecondsAndDeclareABreak) {
    for (int i = 0; i < 23; ++i) {
        engine.scriptOpen(Failing(kErrTimeout));
    }
    TfrChannelForm& ch = make();
    tickAll();
    const std::int64_t started = now();
    ch.Play();
    std::vector<std::int64_t> attempts;
    std::int64_t breakAt = -1;
    // Each open is counted on the tick it shows up in opened(), so every attempt time is a
    // multiple of the 10 ms tick.
    while (attempts.size() < 23) {
        const std::size_t before = engine.opened().size();
        run(10);
        if (engine.opened().size() > before) {
            attempts.push_back(now());
        }
        if (breakAt < 0 && !events.empty()) {
            breakAt = now() - started;
        }
    }
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        gaps.push_back(attempts[i] - attempts[i - 1]);
    }
    std::vector<std::int64_t> expected;
    // Gap s is s seconds of back-off plus one tick: 1010, 2010 and so on up to 20010, after which
    // the back-off stays at 20 s for the last two gaps.
    for (int s = 1; s <= 20; ++s) {
        expected.push_back(s * 1000 + 10);  // the retry fires, the attempt starts one tick later
    }
    expected.push_back(20010);
    expected.push_back(20010);
    EXPECT_EQ(gaps, expected);
    // The count stays at 20, the same cap the back-off reaches, although 23 attempts failed.
    EXPECT_EQ(ch.ErrorCount(), 20);
    EXPECT_EQ(breakAt, 10000) << "a break after BreakTime from the first Play";
    EXPECT_EQ(events, (std::vector<ChannelEvent>{{"PlayChild", 0, kChildBreak}}));
    // "Connect" shows once; after the first failure "Error" stays.
    EXPECT_EQ(std::count(views[0]->statusWords.begin(), views[0]->statusWords.end(),
                         QStringLiteral("Connect")),
              1);
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Error"));
    EXPECT_EQ(views[0]->statusColor, QColor(255, 0, 0));
    // Every failure gives the same text, so only one log line is expected.
    EXPECT_EQ(ch.Message(), QStringLiteral("Code 40. Connection timed out"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("Ch 1: Code 40. Connection timed out")})
        << "the same text is logged once";
}

// Loads a German language file so that error texts show where they come from, and checks that each
// new text is logged once, in the order the failures came.
TEST_F(ChannelStates, ErrorTextsComeFromTheLanguageAndEachNewTextIsLoggedOnce) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(QVM_TEST_SOURCE_DIR "/lang/QVMirelta.Deutsch.lng"),
                            dir.file(QStringLiteral("QVMirelta.Deutsch.lng"))));
    // The copied file becomes language 0, which the next line selects.
    language.ScanLanguages();
    ASSERT_TRUE(language.SelectLanguage(0));
    const QString code40 = ErrorText(language, kErrTimeout);
    const QString code2 = ErrorText(language, kErrFileOpen);
    const QString code12 = ErrorText(language, 12);
    ASSERT_NE(code40, QStringLiteral("Code 40. Connection timed out")) << "German text expected";

    engine.scriptOpen(Failing(kErrTimeout));
    engine.scriptOpen(Failing(kErrTimeout));
    engine.scriptOpen(Failing(kErrFileOpen));
    // Code 12 has no text in the language, so its message is the generic form ending in " 12. ",
    // and its log line is trimmed of the trailing space.
    engine.scriptOpen(Failing(12));  // a code without a text
    TfrChannelForm& ch = make(1);
    ch.Play();
    // Waits until all four scripted opens have been used and none is still running, so the last
    // message is final.
    ASSERT_GE(runUntil([&] { return engine.opened().size() == 4 && !anyPending(); }, 20000), 0);
    run(10);
    EXPECT_EQ(ch.Message(), code12);
    EXPECT_TRUE(code12.endsWith(QStringLiteral(" 12. "))) << code12.toStdString();
    // Two timeouts in a row produce a single line, because only a text that differs from the last
    // one is logged.
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("Ch 2: ") + code40, QStringLiteral("Ch 2: ") + code2,
                           (QStringLiteral("Ch 2: ") + code12).trimmed()}));
    EXPECT_EQ(views[0]->message, code12);
}

// Keeps the fill rising to show that the watchdog is pushed out by each rise, then lets it fire
// once the fill stops rising.
TEST_F(ChannelStates, BufferingWatchdogFiresOnlyWhenTheFillStopsRising) {
    TfrChannelForm& ch = make();
    ch.Play();
    tickAll();
    settle();
    ASSERT_EQ(ch.Status(), ChannelStatus::Buffer);
    const audio::StreamHandle stream = ch.Stream();
    // Rising by 10 % every 600 ms keeps pushing the 1 s watchdog out.
    for (int p = 10; p <= 80; p += 10) {
        // Each step raises the fill by 10 percent; p runs 10 to 80, so the last rise is to 80
        // percent.
        engine.setFill(stream, p * 1764, 176400);
        run(600);
        ASSERT_EQ(ch.Status(), ChannelStatus::Buffer) << p;
    }
    // Stuck at 80 %: Buffer seconds after the last rise, code 4.
    const std::int64_t fired = runUntil([&] { return ch.Status() == ChannelStatus::Error; }, 5000);
    // The last rise was at the start of the final run(600), so the 1 s watchdog is left with 1000
    // - 600 = 400 ms, and it fires on the tick after that: 410.
    EXPECT_EQ(fired, 400 + 10);
    EXPECT_EQ(ch.Message(), QStringLiteral("Code 4. The sample buffer was lost"));
    EXPECT_FALSE(engine.exists(stream));
    // One error so far, so the retry comes one second later.
    EXPECT_EQ(ch.ReconnectAt(), now() + 1000) << "then a retry after ErrorCount seconds";

    // A connection that never comes up trips the watchdog as well.
    FakeAudioEngine::OpenScript down;
    // An open that reports no connection still enters Buffer, but its fill never rises, so the
    // full 1000 ms watchdog runs out.
    down.connected = false;
    engine.scriptOpen(down);
    ASSERT_GE(runUntil([&] { return ch.Status() == ChannelStatus::Buffer; }, 3000), 0);
    const std::int64_t stalled =
        runUntil([&] { return ch.Status() == ChannelStatus::Error; }, 5000);
    EXPECT_EQ(stalled, 1000);
}

// Runs one playing channel per fill level and checks how long the underrun watchdog waits before
// it replaces the stream.
TEST_F(ChannelStates, UnderrunWatchdogByFill) {
    struct Case {
        std::int64_t percent;
        std::int64_t reconnectAfter;  // -1: never within 5 s
    };
    // An empty buffer reconnects after 100 ms and 1 to 5 percent after 1000 ms, while 6 percent or
    // more is not treated as an underrun within the 5 s the test waits.
    const Case cases[] = {{0, 100}, {1, 1000}, {5, 1000}, {6, -1}, {50, -1}};
    for (const Case& c : cases) {
        channels.clear();
        views.clear();
        TfrChannelForm& ch = make();
        startPlaying(ch);
        const audio::StreamHandle stream = ch.Stream();
        engine.setFill(stream, c.percent * 1764, 176400);
        const std::int64_t t = runUntil(
            [&] {
                // Any of these three means the underrun watchdog has started a reconnect.
                return ch.Status() == ChannelStatus::Connect || ch.ConnectPending() ||
                       ch.Stream() != stream;
            },
            5000);
        if (c.reconnectAfter < 0) {
            EXPECT_EQ(t, -1) << c.percent;
        } else {
            // Armed on the first tick that sees the level, fired when due.
            EXPECT_EQ(t, c.reconnectAfter + 10) << c.percent;
            EXPECT_FALSE(engine.exists(stream)) << c.percent;
        }
    }
}

// Arms the underrun watchdog at 2 percent, then shows that any rise, even to 3 percent, clears it.
TEST_F(ChannelStates, RisingBufferDisarmsTheUnderrunWatchdog) {
    TfrChannelForm& ch = make();
    startPlaying(ch);
    const audio::StreamHandle stream = ch.Stream();
    engine.setFill(stream, 2 * 1764, 176400);
    run(500);
    // A nonzero ReconnectAt means the watchdog is armed.
    EXPECT_GT(ch.ReconnectAt(), 0);
    engine.setFill(stream, 3 * 1764, 176400);
    run(10);
    EXPECT_EQ(ch.ReconnectAt(), 0);
    engine.setFill(stream, 60 * 1764, 176400);
    // Three seconds is longer than the 1000 ms watchdog, so a Play status here shows nothing
    // stayed armed.
    run(3000);
    EXPECT_EQ(ch.Status(), ChannelStatus::Play);
    EXPECT_EQ(ch.Stream(), stream);
}

// Each time the stream ran dry (the engine stalled it) one line goes to the
// log, without disturbing the channel; the stall's empty buffer is the
// underrun watchdog's business.
TEST_F(ChannelStates, StallsOfThePlayingStreamAreLoggedOnceEach) {
    TfrChannelForm& ch = make();
    startPlaying(ch);
    const QString line = QStringLiteral("Ch 1: ") + language.Text(keys::msg::Stalled);
    run(100);
    EXPECT_FALSE(logLines().contains(line));
    // stalls is a running total; each new value above the last one seen adds one log line.
    engine.setStats(ch.Stream(), {.stalls = 1});
    run(100);
    EXPECT_EQ(logLines().count(line), 1);
    // Going from 1 to 2 stalls adds a second line, while the two ticks at 1 added none.
    engine.setStats(ch.Stream(), {.stalls = 2});
    run(100);
    EXPECT_EQ(logLines().count(line), 2);
    EXPECT_EQ(ch.Status(), ChannelStatus::Play);
}

// A connection the engine restored while the ring played is not heard, so the
// channel carries on as it was; the log says it happened, and whether the
// seam left a short gap.
TEST_F(ChannelStates, RestoredConnectionsAreLoggedAndChangeNothingElse) {
    TfrChannelForm& ch = make();
    startPlaying(ch);
    const audio::StreamHandle stream = ch.Stream();
    const QString seamless = QStringLiteral("Ch 1: ") + language.Text(keys::msg::Rejoined);
    const QString gap = QStringLiteral("Ch 1: ") + language.Text(keys::msg::RejoinedGap);
    // rejoins counts every restored connection and rejoinGaps the ones that left a gap, so moving
    // to 2 and 1 logs one gap line and no second seamless line.
    engine.setStats(stream, {.rejoins = 1});
    run(100);
    engine.setStats(stream, {.rejoins = 2, .rejoinGaps = 1});
    run(100);
    EXPECT_EQ(logLines().count(seamless), 1);
    EXPECT_EQ(logLines().count(gap), 1);
    EXPECT_EQ(ch.Status(), ChannelStatus::Play);
    EXPECT_EQ(ch.Stream(), stream);
    EXPECT_EQ(ch.ErrorCount(), 0);
    // Restored from a server that then sends nothing playable: the channel
    // sees both at once, and the blip is still told before the error.
    engine.setStats(stream, {.error = audio::kErrFileForm, .rejoins = 3, .rejoinGaps = 2});
    run(20);
    EXPECT_EQ(logLines().count(gap), 2);
    EXPECT_EQ(ch.Status(), ChannelStatus::Error);
}

// A stream whose reader gave up on what the server sends (no decodable audio
// for a while) is a failed connection: its error text and log line, the error
// state and the retry after the back-off, instead of an endless round of
// immediate reconnects through the underrun watchdog.
TEST_F(ChannelStates, StreamThatFailsWhilePlayingIsAnErrorWithItsBackOff) {
    TfrChannelForm& ch = make();
    startPlaying(ch);
    const audio::StreamHandle stream = ch.Stream();
    // A stream error while playing goes through the error path: the stream is freed, the text is
    // set and ErrorCount rises.
    engine.setStats(stream, {.error = audio::kErrFileForm});
    run(10);
    EXPECT_EQ(ch.Status(), ChannelStatus::Error);
    EXPECT_FALSE(engine.exists(stream));
    EXPECT_EQ(ch.Message(), ErrorText(language, audio::kErrFileForm));
    EXPECT_EQ(ch.ErrorCount(), 1);
    EXPECT_EQ(ch.ReconnectAt(), now() + 1000);
    run(10);
    // The log line comes one tick after the failure.
    EXPECT_TRUE(logLines().contains(QStringLiteral("Ch 1: ") + ch.Message()));
    const std::size_t opens = engine.opened().size();
    // 900 ms after the failure is still inside the 1000 ms back-off, and 200 ms more passes it.
    run(900);
    EXPECT_EQ(engine.opened().size(), opens) << "no reconnect before the back-off";
    run(200);
    EXPECT_EQ(engine.opened().size(), opens + 1);

    // A server that does this again and again: the third time within a
    // minute is a break, and the controller is asked for a substitute.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(std::find(events.begin(), events.end(),
                              ChannelEvent{"PlayChild", 0, kChildBreak}) == events.end());
        engine.setFill(ch.Stream(), 95 * 1764, 176400);
        run(20);
        ASSERT_EQ(ch.Status(), ChannelStatus::Play);
        engine.setStats(ch.Stream(), {.error = audio::kErrFileForm});
        run(1200);
    }
    EXPECT_TRUE(ch.InBreak());
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"Online", "Online", "Online", "PlayChild"}));
}

// Causes three underrun reconnects within a minute while BreakTime is too long to matter, so only
// the reconnect count can declare the break.
TEST_F(ChannelStates, ThreeReconnectsWithinAMinuteDeclareABreakAtOnce) {
    settings.BreakTime = 1000;  // would never be reached by timing alone
    TfrChannelForm& ch = make();
    startPlaying(ch);
    for (int i = 0; i < 3; ++i) {
        // An empty buffer sets off the underrun watchdog, which takes the channel out of Play.
        engine.setFill(ch.Stream(), 0, 176400);
        ASSERT_GE(runUntil([&] { return ch.Status() != ChannelStatus::Play; }, 1000), 0);
        // The break is declared on the tick after the third reconnect, so it is still false inside
        // this loop.
        EXPECT_EQ(ch.InBreak(), false) << i;
        ASSERT_GE(runUntil([&] { return ch.Status() == ChannelStatus::Buffer; }, 1000), 0);
        engine.setFill(ch.Stream(), 95 * 1764, 176400);
        run(10);
        ASSERT_EQ(ch.Status(), ChannelStatus::Play);
    }
    EXPECT_TRUE(ch.InBreak()) << "declared on the tick after the third reconnect";
    EXPECT_EQ(ch.InChild(), kChildBreak);
    // The last Online comes after PlayChild, because the channel was already back in Play when the
    // break was declared.
    EXPECT_EQ(eventNames(),
              (std::vector<std::string>{"Online", "Online", "Online", "PlayChild", "Online"}));

    // Two reconnects more than a minute apart do not.
    channels.clear();
    views.clear();
    events.clear();
    TfrChannelForm& calm = make();
    startPlaying(calm);
    for (int i = 0; i < 3; ++i) {
        engine.setFill(calm.Stream(), 0, 176400);
        ASSERT_GE(runUntil([&] { return calm.Status() == ChannelStatus::Buffer; }, 2000), 0);
        engine.setFill(calm.Stream(), 95 * 1764, 176400);
        // About 31 s between reconnects, so any three of them span about 62 s, more than a minute.
        run(31000);
    }
    EXPECT_FALSE(calm.InBreak());
}

// A break caused by failed connects ends only after ConnectTime seconds of unbroken play, and in
// restore mode only while the main fader is at zero.
TEST_F(ChannelStates, BreakRecoversAfterConnectTimeOfPlayAndWithRestoreModeOnlyAtFaderZero) {
    struct Case {
        bool restoreMode;
        double fader;
        bool recovers;
    };
    // Without restore mode the fader does not matter; in restore mode a fader of 50 holds the
    // break until it drops to 0.
    const Case cases[] = {{false, 100, true}, {true, 0, true}, {true, 50, false}};
    for (const Case& c : cases) {
        channels.clear();
        views.clear();
        events.clear();
        settings.RestoreMode = c.restoreMode;
        settings.ConnectTime = 5;
        mainFader = c.fader;
        for (int i = 0; i < 3; ++i) {
            // Three failed connects in a row declare the break.
            engine.scriptOpen(Failing(kErrFileOpen));
        }
        TfrChannelForm& ch = make();
        ch.Play();
        ASSERT_GE(runUntil([&] { return ch.InBreak(); }, 11000), 0);
        ASSERT_GE(runUntil([&] { return ch.Status() == ChannelStatus::Buffer; }, 10000), 0);
        engine.setFill(ch.Stream(), 95 * 1764, 176400);
        run(10);
        ASSERT_EQ(ch.Status(), ChannelStatus::Play);
        // A drop before ConnectTime starts a new period at the next Play.
        run(3000);
        // The drop at 3 s is before the 5 s ConnectTime, so the count starts again from the next
        // Play.
        engine.setFill(ch.Stream(), 0, 176400);
        ASSERT_GE(runUntil([&] { return ch.Status() == ChannelStatus::Buffer; }, 2000), 0);
        engine.setFill(ch.Stream(), 95 * 1764, 176400);
        run(10);
        const std::int64_t recovered = runUntil([&] { return !ch.InBreak(); }, 8000);
        if (c.recovers) {
            // Five seconds after the second Play, which equals ConnectTime.
            EXPECT_EQ(recovered, 5000) << c.restoreMode;
            EXPECT_EQ(eventNames(),
                      (std::vector<std::string>{"PlayChild", "Online", "Online", "StopChild"}));
            EXPECT_EQ(ch.BreakStart(), 0);
        } else {
            EXPECT_EQ(recovered, -1);
            mainFader = 0;
            run(10);
            EXPECT_FALSE(ch.InBreak()) << "recovers once the studio plays";
        }
    }
}

// A channel goes silent and then into a break, and the test checks that SwitchBy decides which of
// these reach InChild, whatever the view shows.
TEST_F(ChannelStates, SwitchByMasksWhatReachesInChild) {
    struct Case {
        std::uint8_t switchBy;
        std::uint8_t expected;
    };
    // Bit 1 lets silence through and bit 2 lets a break through, so 3 passes both and 0 passes
    // neither.
    const Case cases[] = {
        {3, kChildSilence | kChildBreak}, {1, kChildSilence}, {2, kChildBreak}, {0, 0}};
    for (const Case& c : cases) {
        channels.clear();
        views.clear();
        events.clear();
        settings.SwitchBy = c.switchBy;
        settings.SilenceTime = 1;
        settings.BreakTime = 3;
        TfrChannelForm& ch = make();
        startPlaying(ch);
        // Silence: the tap delivers quiet blocks.
        std::vector<std::int16_t> quiet(1764, 0);
        // 60 blocks of 20 ms make 1.2 s of quiet, more than the 1 s SilenceTime.
        for (int i = 0; i < 60; ++i) {
            engine.feedDsp(ch.Stream(), quiet);
            run(20);
        }
        EXPECT_EQ(views[0]->statusWord, QStringLiteral("Silence")) << "shown whatever SwitchBy";
        // Break: the stream runs dry and new ones never fill.
        engine.setFill(ch.Stream(), 0, 176400);
        // Four seconds with an empty buffer outlasts the 3 s BreakTime.
        run(4000);
        EXPECT_TRUE(ch.InBreak()) << "timed whatever SwitchBy";
        EXPECT_EQ(ch.InChild(), c.expected) << int(c.switchBy);
        const auto names = eventNames();
        // PlayChild is raised once, when InChild goes from 0 to nonzero; the second bit arriving
        // raises nothing more.
        EXPECT_EQ(std::count(names.begin(), names.end(), "PlayChild"), c.expected != 0 ? 1 : 0)
            << "raised once, when the first bit is set";
        EXPECT_EQ(std::count(names.begin(), names.end(), "StopChild"), 0);
    }
}

// Checks that one PlayChild comes after SilenceTime of quiet, that further quiet adds nothing, and
// that a StopChild comes after RestoreTime of sound.
TEST_F(ChannelStates, SilenceAndSoundRaiseOneEventPerChange) {
    settings.SilenceTime = 1;
    settings.RestoreTime = 0.5;
    TfrChannelForm& ch = make();
    startPlaying(ch);
    events.clear();
    std::vector<std::int16_t> quiet(1764, 0);
    std::vector<std::int16_t> loud(1764, 8000);
    // Each 20 ms tick receives a fresh copy of the block, so every block fed starts from the same
    // samples.
    const auto feed = [&](std::vector<std::int16_t>& block, int ms) {
        for (int t = 0; t < ms; t += 20) {
            std::vector<std::int16_t> copy = block;
            engine.feedDsp(ch.Stream(), copy);
            run(20);
        }
    };
    // 1200 ms of zeros is more than the 1 s SilenceTime.
    feed(quiet, 1200);
    EXPECT_EQ(events, (std::vector<ChannelEvent>{{"PlayChild", 0, kChildSilence}}));
    feed(quiet, 1000);
    EXPECT_EQ(events.size(), 1u);
    // 700 ms of sound is more than the 0.5 s RestoreTime, so the silence ends with one StopChild.
    feed(loud, 700);
    EXPECT_EQ(events,
              (std::vector<ChannelEvent>{{"PlayChild", 0, kChildSilence}, {"StopChild", 0, 0}}));
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Online"));
}

// Stop must not wait on an attempt that is stuck in the engine; the stuck attempt is cleared
// later, and a new Play begins only after it has ended.
TEST_F(ChannelStates, StopDuringAConnectReturnsAtOnceAndTheAttemptIsCollectedLater) {
    TfrChannelForm& ch = connectingForever();
    ch.Stop();
    EXPECT_EQ(ch.Status(), ChannelStatus::Stop);
    EXPECT_TRUE(ch.ConnectPending()) << "Stop did not wait for the attempt";
    // The attempt was told to give up: it ends without releaseOpens().
    ch.Play();  // a new attempt waits for the old one
    settle();
    ASSERT_EQ(ch.Status(), ChannelStatus::Buffer);
    // The blocked open plus the new one.
    EXPECT_EQ(engine.opened().size(), 2u);
    EXPECT_EQ(ch.Message(), QString()) << "the abandoned attempt's failure is not shown";
}

// An attempt that has already opened a stream when Stop comes must still see it freed, whether it
// finished before Stop or just after it.
TEST_F(ChannelStates, StopAfterTheAttemptOpenedFreesItsStream) {
    TfrChannelForm& ch = make();
    ch.Play();
    tickAll();
    // Waits in real time for the open to create stream 1 on the attempt's thread.
    ASSERT_TRUE(waitReal([&] { return engine.exists(1); }));
    ch.Stop();  // the attempt is done or about to be: either way its stream is no one's
    settle();
    EXPECT_FALSE(engine.exists(1));
    EXPECT_EQ(ch.Stream(), 0u);
    EXPECT_EQ(ch.Status(), ChannelStatus::Stop);
}

// Destroying a channel with a stuck attempt tells it to give up and waits for it, so nothing is
// left blocked in the engine.
TEST_F(ChannelStates, DestroyingAConnectingChannelAbortsAndFreesTheAttempt) {
    connectingForever();
    channels.clear();  // joins the aborted attempt
    EXPECT_EQ(engine.blockedOpens(), 0);
    // The blocked open never produced a stream, so nothing had to be freed.
    EXPECT_TRUE(engine.calls("Free").empty()) << "nothing was opened";
}

// A URL is opened as HLS when ".m3u8" appears anywhere in it in any letter case and the engine
// supports HLS.
TEST_F(ChannelStates, HlsUrlsAreOpenedAsHlsWhenTheEngineCan) {
    struct Case {
        const char* url;
        bool supported;
        bool hls;
    };
    // The cases cover a query after the suffix, mixed case inside the path, an engine without HLS,
    // and a plain MP3 URL.
    const Case cases[] = {
        {"http://h/live/index.m3u8", true, true}, {"http://h/LIVE.M3U8?token=1", true, true},
        {"http://h/a.m3U8/b", true, true},        {"http://h/index.m3u8", false, false},
        {"http://h/stream.mp3", true, false},
    };
    for (const Case& c : cases) {
        channels.clear();
        views.clear();
        engine.setHlsSupported(c.supported);
        ChannelSettings data;
        data.URL = QString::fromLatin1(c.url);
        TfrChannelForm& ch = make(0, data);
        ch.Play();
        tickAll();
        settle();
        ASSERT_FALSE(engine.opened().empty());
        EXPECT_EQ(engine.opened().back().url, c.url);
        EXPECT_EQ(engine.opened().back().hls, c.hls) << c.url;
    }
}

// Init_Status clears the break and the child flags without raising any event, and turns a pending
// back-off into a reconnect on the next tick.
TEST_F(ChannelStates, InitStatusClearsFaultsAndMakesAPendingReconnectImmediate) {
    settings.BreakTime = 1;
    engine.scriptOpen(Failing(kErrFileOpen));
    engine.scriptOpen(Failing(kErrFileOpen));
    TfrChannelForm& ch = make();
    ch.Play();
    // With BreakTime 1, two failed opens last long enough to declare the break, and the channel is
    // left waiting out its back-off.
    ASSERT_GE(runUntil([&] { return ch.InBreak(); }, 5000), 0);
    ASSERT_EQ(ch.Status(), ChannelStatus::Error);
    ASSERT_GT(ch.ReconnectAt(), now());
    const std::size_t events0 = events.size();
    ch.Init_Status();
    EXPECT_EQ(ch.InChild(), 0);
    EXPECT_FALSE(ch.InBreak());
    EXPECT_EQ(ch.BreakStart(), 0);
    // The reconnect time is moved to now, and the next tick acts on it.
    EXPECT_EQ(ch.ReconnectAt(), now());
    EXPECT_EQ(events.size(), events0) << "no event";
    const std::size_t opens = engine.opened().size();
    run(20);
    EXPECT_EQ(engine.opened().size(), opens + 1) << "reconnects on the next tick";
}

// The stream hears each of the fader's ramps once, as its target and end; the
// page shows the fader's steps. The main volume is the mixer's, not the channel's.
TEST_F(ChannelStates, FaderRampsReachTheStreamOnce) {
    // Checks that each FadeTo sends the engine one call carrying the target and ramp time, and
    // that the fader moves the view's slider in its own steps.
    TfrChannelForm& ch = make();
    startPlaying(ch);
    struct Case {
        double target;
        double seconds;
        float heard;
        double shown;
    };
    // A target of 1.7 is heard as 1.0 and -0.2 as 0.0, so the stream and the slider only ever see
    // values from 0 to 1.
    const Case cases[] = {
        {1.0, 0, 1.0f, 1.0}, {0.5, 2.0, 0.5f, 0.5}, {1.7, 0, 1.0f, 1.0}, {-0.2, 0, 0.0f, 0.0}};
    for (const Case& c : cases) {
        const std::size_t ops = engine.calls().size();
        ch.Fader().FadeTo(c.target, c.seconds);
        EXPECT_FLOAT_EQ(engine.volume(ch.Stream()), c.heard) << c.target;
        EXPECT_NEAR(engine.rampSeconds(ch.Stream()), c.seconds, 0.05) << c.target;
        EXPECT_EQ(engine.calls().size(), ops + 1) << "one hand-over per ramp";
        // Moves the fake clock 10 ms past the ramp's end so that the fader's Tick reports its
        // final value.
        FakeClock::advanceMs(static_cast<std::uint32_t>(c.seconds * 1000) + 10);
        ch.Fader().Tick();
        EXPECT_DOUBLE_EQ(ch.ChannelVolume(), c.shown);
        EXPECT_EQ(views[0]->slider, static_cast<int>(c.shown * 100));
    }
    // A main volume of 20 does not change the stream's volume of 1.0.
    ctx->mainVolume = 20;
    ch.Fader().FadeTo(1.0, 0);
    EXPECT_FLOAT_EQ(engine.volume(ch.Stream()), 1.0f);
}

// StopByFader fades to zero and stops the channel, or keeps it playing and watching for silence
// when it is an Always channel; in both cases the fader's end action is reset afterwards.
TEST_F(ChannelStates, StopByFaderStopsOrKeepsAnAlwaysChannelRunning) {
    for (const bool always : {false, true}) {
        channels.clear();
        views.clear();
        ChannelSettings data;
        data.Always = always;
        TfrChannelForm& ch = make(0, data);
        startPlaying(ch);
        ch.Fader().FadeTo(1.0, 0);
        ch.StopByFader();  // ChFadeOut 0: at once
        EXPECT_EQ(ch.Status(), always ? ChannelStatus::Play : ChannelStatus::Stop) << always;
        EXPECT_EQ(ch.ChannelVolume(), 0.0);
        EXPECT_EQ(ch.Silence().Mode(), always ? TSilence::WatchSilence : TSilence::Off);
        // The normal end callback is back: a later fade does not stop the channel.
        ch.Play();
        // Fading up and then to zero again must not stop the channel, because StopByFader's
        // stop-on-end no longer applies.
        ch.Fader().FadeTo(1.0, 0);
        ch.Fader().FadeTo(0.0, 0);
        EXPECT_NE(ch.Status(), ChannelStatus::Stop);
    }
}

// Sets the look button's image from the Always flag, whether this channel (index 0) is on air, and
// whether it is running, then checks that only an enabled button changes anything.
TEST_F(ChannelStates, LookButtonImage) {
    struct Case {
        bool always;
        int onAir;
        bool running;
        int image;
    };
    // Image 0 is a stopped channel and 1 a running one, while 3 goes with Always, with this
    // channel on air, or with an on-air index of -1.
    const Case cases[] = {{false, 1, false, 0},
                          {false, 1, true, 1},
                          {true, 1, true, 3},
                          {false, 0, true, 3},
                          {false, -1, false, 3}};
    for (const Case& c : cases) {
        channels.clear();
        views.clear();
        ctx->onAirIndex = c.onAir;
        ChannelSettings data;
        data.Always = c.always;
        TfrChannelForm& ch = make(0, data);
        if (c.running) {
            ch.Play();
        }
        ch.ShowLookButton();
        EXPECT_EQ(views[0]->lookImage, c.image) << c.always << c.onAir << c.running;
        const ChannelStatus before = ch.Status();
        ch.SBLookClick();
        EXPECT_EQ(ch.Status() != before, c.image != 3) << "only an enabled button acts";
        // Stop and settle before the next case, so no attempt started by Play or the click carries
        // over.
        ch.Stop();
        settle();
    }
}

// Checks the break counter, the red countdown to the next connect, and the indicator ratio and
// colour while failures pile up, then the play counter once the stream plays.
TEST_F(ChannelStates, CountersAndIndicator) {
    settings.BreakTime = 10;
    engine.scriptOpen(Failing(kErrFileOpen));
    engine.scriptOpen(Failing(kErrFileOpen));
    TfrChannelForm& ch = make();
    ch.Play();
    // The first attempt fails at once and the retry at 1 s fails too, so at 2000 ms the break has
    // lasted two seconds and the next retry is at 3 s.
    run(2000);  // failed at once, retry at 1 s failed again, next retry 2 s later
    const RecordingView& v = *views[0];
    EXPECT_EQ(v.breakTime, QStringLiteral("00:00:02"));
    EXPECT_TRUE(v.toConnectRed);
    EXPECT_TRUE(v.toConnect.startsWith(QLatin1Char('-'))) << v.toConnect.toStdString();
    // Two seconds of a 10 s BreakTime gives 2 / 10 = 0.2.
    EXPECT_NEAR(v.indicatorRatio, 0.2, 0.002);
    EXPECT_EQ(v.indicatorColor,
              GetGradColor(kIndicatorRed, kIndicatorBackground, v.indicatorRatio));
    // The colour at 0.5 is fixed, so any change in GetGradColor shows up here.
    EXPECT_EQ(GetGradColor(kIndicatorRed, kIndicatorBackground, 0.5), QColor(208, 87, 101));
    ASSERT_GE(runUntil([&] { return ch.Status() == ChannelStatus::Buffer; }, 5000), 0);
    // 95 percent starts playback, and 1010 ms of play shows up as one second on the counter.
    engine.setFill(ch.Stream(), 95 * 1764, 176400);
    run(1010);
    EXPECT_EQ(v.playTime, QStringLiteral("00:00:01"));
    EXPECT_TRUE(v.breakTime.isEmpty());
    EXPECT_FALSE(v.toConnectRed);
}

// A page nobody can see gets no meter and no counters from the ticks; the
// first tick after it is seen again brings both up to date.
TEST_F(ChannelStates, APageNobodySeesIsNotDrawnAndCatchesUpOnceSeen) {
    // Hides the page, checks that level and counter updates stop while the channel keeps playing,
    // then shows the page again and checks that one tick brings both up to date.
    TfrChannelForm& ch = make();
    startPlaying(ch);
    RecordingView& v = *views[0];
    // 1010 ms is enough for the play time to show at least one second before the page is hidden.
    run(1010);
    const QString shownPlayTime = v.playTime;
    EXPECT_FALSE(shownPlayTime.isEmpty());
    v.shown = false;
    const int levels = v.levelCalls;
    const int counters = v.counterCalls;
    run(3000);
    EXPECT_EQ(v.levelCalls, levels);
    EXPECT_EQ(v.counterCalls, counters);
    EXPECT_EQ(v.playTime, shownPlayTime);
    v.shown = true;
    run(10);
    EXPECT_GT(v.levelCalls, levels);
    EXPECT_GT(v.counterCalls, counters);
    // After three more seconds the refreshed play time must differ from the one shown before the
    // page was hidden.
    EXPECT_NE(v.playTime, shownPlayTime);
    EXPECT_EQ(ch.Status(), ChannelStatus::Play) << "drawing is all that was left out";
}

// Double-clicking the status shows the stream's position and a flag, first for a stopped channel
// and then after the position is set to 1000.
TEST_F(ChannelStates, StatusDoubleClickSkipsAhead) {
    TfrChannelForm& ch = make();
    ch.LabStatusDblClick();
    EXPECT_EQ(views[0]->message, QStringLiteral("-1 False"));
    startPlaying(ch);
    engine.setPosition(ch.Stream(), 1000);
    ch.LabStatusDblClick();
    EXPECT_EQ(views[0]->message, QStringLiteral("1000 True"));
}

}  // namespace
}  // namespace qvm::test
