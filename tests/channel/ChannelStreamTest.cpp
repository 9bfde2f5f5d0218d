// The channel on the real engine ("Null output") and real loopback streams.
// These depend on real time; settings are short and bounds generous.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include "audio/AudioEngine.h"
#include "base/TimeBase.h"
#include "channel/Channel.h"
#include "channel/ChannelContext.h"
#include "channel/RealEngineBits.h"
#include "channel/StreamText.h"
#include "config/RestartPlan.h"
#include "config/Settings.h"
#include "lang/Language.h"
#include "support/AudioAnalysis.h"
#include "support/HangingResolver.h"
#include "support/HlsFixture.h"
#include "support/IcecastFixture.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"
#include "support/ToneSteps.h"

namespace qvm::test {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than any test here.
constexpr double kLongTone = 120.0;
using std::chrono::milliseconds;

class ChannelStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!capture.empty()) {
            ::setenv("QVMIRELTA_CAPTURE_WAV", capture.c_str(), 1);
        }
        engine = audio::CreateAudioEngine();
        const int device = test::NullOutputDevice(*engine);
        ASSERT_GT(device, 0);
        ASSERT_TRUE(engine->Init(device, 48000)) << engine->ErrorGetCode();
        capturedFrom = Clock::now();
        ::unsetenv("QVMIRELTA_CAPTURE_WAV");
        audio::NetConfig net;
        net.bufferMs = 1000;
        net.timeoutMs = 2000;
        net.readTimeoutMs = 2000;
        engine->SetNetConfig(net);
        settings.Buffer = 1.0;
        settings.SilenceTime = 1.5;
        settings.RestoreTime = 1.0;
        settings.BreakTime = 3.0;
        settings.ConnectTime = 30.0;
        EXPECT_TRUE(language.LoadLanguage(QStringLiteral("English.lng")));
        ctx = std::make_unique<ChannelContext>(*engine, settings, language);
    }

    void TearDown() override {
        channel.reset();
        ctx.reset();
        if (engine) {
            engine->Free();
        }
    }

    TfrChannelForm& make(const std::string& url, std::int32_t restart = 0) {
        channel = std::make_unique<TfrChannelForm>(*ctx, 0);
        ChannelSettings data;
        data.URL = QString::fromStdString(url);
        data.Restart = restart;
        channel->SetData(data);
        channel->OnPlayChild = [this](int) { onPlayChild(); };
        channel->OnStopChild = [this](int) { onStopChild(); };
        return *channel;
    }

    // The main loop: a tick every 10 ms until `done` holds or `timeout` passes.
    template <typename Pred>
    bool loop(Pred done, milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() > end) {
                return false;
            }
            channel->Tick(static_cast<std::int64_t>(TickCount64()));
            QCoreApplication::processEvents();
            afterTick();
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    // Seconds of the stream the mixer has taken so far.
    double playedSeconds() const {
        const std::int64_t bytes = engine->ChannelGetPosition(channel->Stream());
        return static_cast<double>(bytes) / (channel->Freq() * channel->Chans() * 2.0);
    }

    std::function<void()> onPlayChild = [] {};
    std::function<void()> onStopChild = [] {};
    std::function<void()> afterTick = [] {};

    TempDir dir;
    // Where the null output writes what it plays (empty: nowhere), and when
    // it began.
    std::string capture;
    Clock::time_point capturedFrom;
    // The shipped English texts, as a station reads them.
    TLanguage language{qEnvironmentVariable("QVM_SOURCE_DIR") + QStringLiteral("/lang/")};
    PlayerSettings settings;
    std::unique_ptr<audio::IAudioEngine> engine;
    std::unique_ptr<ChannelContext> ctx;
    std::unique_ptr<TfrChannelForm> channel;
    StreamServer server;
};

TEST_F(ChannelStreams, PlaysWithStationBitrateAndTitlesThatChange) {
    server.addMount("/radio.mp3",
                    MountSpec{.icyName = "QVM Test Radio",
                              .icyBr = 128,
                              .metaint = 8000,
                              .script = {Title{"Caf\xc3\xa9; One"}, Tone{440, 3},
                                         Title{"Tom's \"Two\""}, Tone{440, kLongTone}}});
    TfrChannelForm& ch = make(server.url("/radio.mp3"));
    ch.Play();
    ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Play; }, milliseconds(8000)))
        << ch.Message().toStdString();
    EXPECT_EQ(ch.StationName(), QStringLiteral("QVM Test Radio"));
    EXPECT_EQ(ch.BitrateLine(), QStringLiteral("128 Stereo"));
    ASSERT_TRUE(loop([&] { return !ch.Title().isEmpty(); }, milliseconds(3000)));
    EXPECT_EQ(ch.Title(), QStringLiteral("Caf\u00e9; One"));
    ASSERT_TRUE(
        loop([&] { return ch.Title() != QStringLiteral("Caf\u00e9; One"); }, milliseconds(8000)))
        << ch.Title().toStdString() << " " << int(ch.Status());
    EXPECT_EQ(ch.Title(), QStringLiteral("Tom's \"Two\""));
    const auto connection = server.lastConnection("/radio.mp3");
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->header("User-Agent"), "QVMirelta");
}

TEST_F(ChannelStreams, ServedSilenceIsDetectedAndSoundRestoredOnTheStreamsTimeline) {
    server.addMount("/silence.mp3",
                    MountSpec{.script = {Tone{440, 3}, Silence{3}, Tone{440, kLongTone}}});
    TfrChannelForm& ch = make(server.url("/silence.mp3"));
    double silentAt = -1;
    double soundAt = -1;
    onPlayChild = [&] { silentAt = playedSeconds(); };
    onStopChild = [&] { soundAt = playedSeconds(); };
    ch.Play();
    ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Play; }, milliseconds(8000)));
    ASSERT_TRUE(loop([&] { return soundAt >= 0; }, milliseconds(15000)))
        << "silence at " << silentAt;
    const auto record = server.lastConnection("/silence.mp3");
    ASSERT_TRUE(record.has_value());
    double silenceStarts = -1;
    double soundStarts = -1;
    for (const TimelineEntry& e : record->timeline) {
        if (e.step == 1) {
            silenceStarts = e.streamSeconds;
        }
        if (e.step == 2) {
            soundStarts = e.streamSeconds;
        }
    }
    ASSERT_GE(silenceStarts, 0) << record->timeline.size() << " entries, "
                                << server.connectionCount("/silence.mp3") << " connections";
    ASSERT_GE(soundStarts, 0);
    // A block is 20 ms; the tick that passes it on adds at most 10 ms.
    const double tolerance = 0.100 + 0.020;
    EXPECT_NEAR(silentAt, silenceStarts + settings.SilenceTime, tolerance);
    EXPECT_NEAR(soundAt, soundStarts + settings.RestoreTime, tolerance);
    EXPECT_EQ(ch.InChild(), 0);
}

TEST_F(ChannelStreams, DroppedServerIsReconnectedAndAfterBreakTimeABreakIsDeclared) {
    server.addMount("/drop.mp3",
                    MountSpec{.burstSeconds = 1.0, .script = {Tone{440, 3}, Disconnect{}}});
    TfrChannelForm& ch = make(server.url("/drop.mp3"));
    bool broken = false;
    onPlayChild = [&] { broken = true; };
    ch.Play();
    ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Play; }, milliseconds(8000)));
    ASSERT_TRUE(loop([&] { return server.connectionCount("/drop.mp3") >= 2; }, milliseconds(10000)))
        << "the channel reconnects after the drop";
    server.setMode(ServerMode::Refuse);
    ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Error; }, milliseconds(10000)));
    EXPECT_TRUE(ch.Message().startsWith(QStringLiteral("Code "))) << ch.Message().toStdString();
    const std::int64_t breakStart = ch.BreakStart();
    ASSERT_GT(breakStart, 0);
    ASSERT_TRUE(loop([&] { return broken; }, milliseconds(10000)));
    const auto declaredAfter = static_cast<std::int64_t>(TickCount64()) - breakStart;
    EXPECT_GE(declaredAfter, 3000);
    EXPECT_LT(declaredAfter, 3000 + 500);
    EXPECT_TRUE(ch.InBreak());
    EXPECT_EQ(ch.InChild(), kChildBreak);
}

TEST_F(ChannelStreams, BadUrlShowsTheErrorAndRetriesOnSchedule) {
    server.addMount("/missing.mp3", MountSpec{.script = {HttpError{404}}});
    TfrChannelForm& ch = make(server.url("/missing.mp3"));
    ch.Play();
    ASSERT_TRUE(
        loop([&] { return server.connectionCount("/missing.mp3") >= 3; }, milliseconds(10000)));
    EXPECT_EQ(ch.Message(), ErrorText(language, audio::kErrFileOpen));
    const auto records = server.connections("/missing.mp3");
    const auto gap = [&](std::size_t i) {
        return std::chrono::duration<double>(records[i].acceptedAt - records[i - 1].acceptedAt)
            .count();
    };
    // 1 s, then 2 s after each failure, plus the time an attempt takes.
    EXPECT_GE(gap(1), 1.0);
    EXPECT_LT(gap(1), 1.0 + 0.8);
    EXPECT_GE(gap(2), 2.0);
    EXPECT_LT(gap(2), 2.0 + 0.8);
}

TEST_F(ChannelStreams, HlsChannelPlays) {
#if defined(__SANITIZE_THREAD__)
    // The HLS writer is started through QProcess's clone(), which
    // ThreadSanitizer cannot follow: it then reports races under held mutexes.
    GTEST_SKIP()
        << "ThreadSanitizer cannot follow QProcess's clone(); run this test in a normal build";
#endif
    HlsFixture hls(server, HlsOptions{.seconds = 20.0});
    ASSERT_TRUE(hls.start()) << hls.error();
    TfrChannelForm& ch = make(hls.url());
    ch.Play();
    ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Play; }, milliseconds(15000)))
        << ch.Message().toStdString();
    EXPECT_EQ(ch.Freq(), 44100u);
    EXPECT_EQ(ch.Chans(), 2u);
    ASSERT_TRUE(loop([&] { return playedSeconds() > 1.0; }, milliseconds(5000)));
    EXPECT_EQ(ch.Status(), ChannelStatus::Play);
}

// Titles an HLS stream carries in timed ID3 tags become the channel's title
// the way an ICY title does, quotes and semicolons and all.
TEST_F(ChannelStreams, HlsTitlesFromTimedId3BecomeTheChannelsTitle) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "ThreadSanitizer cannot follow QProcess's clone(); run this test in a normal build";
#endif
    HlsFixture hls(
        server,
        HlsOptions{.seconds = 16.0,
                   .titles = {TimedTitle{.at = 0.0, .title = "It's; One", .artist = "Caf\xc3\xa9"},
                              TimedTitle{.at = 6.0, .title = "Two"}}});
    ASSERT_TRUE(hls.start()) << hls.error();
    TfrChannelForm& ch = make(hls.url());
    ch.Play();
    ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Play; }, milliseconds(15000)))
        << ch.Message().toStdString();
    ASSERT_TRUE(loop([&] { return !ch.Title().isEmpty(); }, milliseconds(5000)));
    EXPECT_EQ(ch.Title(), QStringLiteral("Caf\u00e9 - It's; One"));
    EXPECT_TRUE(loop([&] { return ch.Title() == QStringLiteral("Two"); }, milliseconds(15000)))
        << ch.Title().toStdString();
}

TEST_F(ChannelStreams, StoppingDuringAHangingConnectDoesNotWait) {
    server.setMode(ServerMode::Hang);
    TfrChannelForm& ch = make(server.url("/any.mp3"));
    ch.Play();
    ASSERT_TRUE(loop([&] { return server.connectionCount() >= 1; }, milliseconds(5000)));
    const auto before = Clock::now();
    ch.Stop();
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - before).count();
    EXPECT_LT(stopSeconds, 1.0) << "the network time-out is 2 s";
    EXPECT_TRUE(loop([&] { return !ch.ConnectPending(); }, milliseconds(1000)))
        << "the aborted attempt ends within the engine's abort delay";
}

// A name server that never answers, met behind a redirect: stopping the
// channel, destroying it and closing the engine each take well under a
// second, though the lookup itself never ends.
TEST_F(ChannelStreams, HangingNameServerHoldsNeitherStopNorRemovalNorShutdown) {
    server.addRedirect("/redirect",
                       "http://dead-dns.invalid:" + std::to_string(server.port()) + "/a.mp3");
    HangingResolver resolver;
    const auto measured = [](const auto& action) {
        const auto before = Clock::now();
        action();
        return std::chrono::duration<double>(Clock::now() - before).count();
    };
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stop, then remove" : "remove while connecting");
        const int calls = HangingResolver::calls();
        TfrChannelForm& ch = make(server.url("/redirect"));
        ch.Play();
        ASSERT_TRUE(loop([&] { return HangingResolver::calls() > calls; }, milliseconds(5000)));
        if (stopFirst) {
            EXPECT_LT(measured([&] { ch.Stop(); }), 1.0);
        }
        EXPECT_LT(measured([&] { channel.reset(); }), 1.0);
    }
    const int calls = HangingResolver::calls();
    make(server.url("/redirect")).Play();
    ASSERT_TRUE(loop([&] { return HangingResolver::calls() > calls; }, milliseconds(5000)));
    EXPECT_LT(measured([&] {
                  channel.reset();
                  ctx.reset();
                  engine->Free();
                  engine.reset();
              }),
              1.0);
}

// A planned restart as the station hears it. The channel plays a tone that
// steps up every half second (for the restarting server, its later listeners
// get steps far above the first one's); its restart plan comes due, it opens
// the stream anew and hands over to the new connection. What is played and
// what the studio feed gets are read back step by step.
double g_wallShift = 0.0;  // days the channel's wall clock is ahead
double ShiftedWall() {
    return SystemWallClockDays() + g_wallShift;
}

enum class Server {
    Shared,      // the fixture, one stream for every listener
    Restarting,  // the fixture, every listener's stream from its start
    Icecast,
};

struct RestartCase {
    const char* name;
    Server server;
    double burstSeconds = 0.0;  // the fixture's
    int burstBytes = 0;         // icecast's
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kSteps = 40;
constexpr double kFarHz = 3000.0;  // the restarting server's later listeners
const char* const kIcecastSteps = "aevalsrc=exprs=0.5*sin(2*PI*(300+50*floor(2*t))*t):s=44100";

Script StepScript(double baseHz) {
    Script script;
    for (int k = 0; k < kSteps; ++k) {
        script.push_back(Tone{baseHz + kStepHz * k, kStepSeconds, 0.5});
    }
    return script;
}

// What a stretch of step runs says about how it was heard: silence, audio
// missing (steps cut short or left out), audio played twice, and places where
// the steps jump elsewhere.
struct Hearing {
    double holeMs = 0.0;
    double skipMs = 0.0;
    double replayMs = 0.0;
    std::vector<std::size_t> jumps;  // indexes of runs that do not follow the one before
};

// `wrap`: the steps start again after so many (0: never); steps from
// `farFirst` on are the far ones, a jump to which is no skip.
Hearing Hear(const std::vector<StepRun>& runs, int wrap, int farFirst) {
    // 20 ms windows: a change is seen up to a window late at either end.
    constexpr double kSlack = 0.025;
    constexpr double kStepMs = kStepSeconds * 1000.0;
    Hearing h;
    int last = -1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const double length = runs[i].to - runs[i].from;
        const int step = runs[i].step;
        if (step < 0) {
            // Before the first step the stretch may still be in the fade-in:
            // its start is taken from the wall clock, which a loaded machine
            // lets run ahead of the capture. A silence from there on counts.
            if (last >= 0) {
                h.holeMs += length * 1000.0;
            }
            continue;
        }
        if (last >= 0 && (step >= farFirst) != (last >= farFirst)) {
            h.jumps.push_back(i);
        } else if (last >= 0 && step != last + 1) {
            int ahead = step - (last + 1);
            if (wrap > 0) {
                ahead = (ahead % wrap + wrap) % wrap;
                ahead = ahead > wrap / 2 ? ahead - wrap : ahead;
            }
            if (ahead != 0) {
                h.jumps.push_back(i);
                (ahead > 0 ? h.skipMs : h.replayMs) += std::abs(ahead) * kStepMs;
            }
        }
        last = step;
        if (i > 0 && i + 1 < runs.size()) {
            h.skipMs += std::max(0.0, kStepSeconds - kSlack - length) * 1000.0;
            h.replayMs += std::max(0.0, length - kStepSeconds - kSlack) * 1000.0;
        }
    }
    return h;
}

class ChannelRestarts : public ChannelStreams, public ::testing::WithParamInterface<RestartCase> {
  protected:
    ChannelRestarts() { capture = dir.file(QStringLiteral("capture.wav")).toStdString(); }
    double capturedSeconds() const {
        return std::chrono::duration<double>(Clock::now() - capturedFrom).count();
    }
};

TEST_P(ChannelRestarts, APlannedRestartIsNotHeard) {
#if defined(__SANITIZE_THREAD__)
    // The line-up has 1.5 s of wall time at the live edge, and the decoders
    // and the search run several times slower than real time here: the
    // hand-over then cross-fades, as it must, and what is heard cannot be
    // held to a splice. EngineHandOver covers its threads under this build.
    GTEST_SKIP() << "the audio heard is measured against real time; run this test in a normal "
                    "build";
#endif
    const RestartCase& c = GetParam();
    std::unique_ptr<IcecastFixture> icecast;
    std::string url;
    if (c.server == Server::Icecast) {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "ThreadSanitizer cannot follow QProcess's clone(); run this test in a "
                        "normal build";
#endif
        icecast = std::make_unique<IcecastFixture>(
            IcecastOptions{.burstBytes = c.burstBytes, .source = kIcecastSteps});
        if (!icecast->start()) {
            GTEST_SKIP() << "icecast2 could not be started: " << icecast->error();
        }
        url = icecast->url();
    } else {
        MountSpec spec{.metaint = 0,
                       .burstSeconds = c.burstSeconds,
                       .loop = true,
                       .shared = c.server == Server::Shared,
                       .script = StepScript(kBaseHz)};
        if (c.server == Server::Restarting) {
            spec.firstConnections = {spec.script};
            spec.script = StepScript(kFarHz);
        }
        server.addMount("/steps.mp3", spec);
        url = server.url("/steps.mp3");
    }
    audio::NetConfig net;
    net.bufferMs = 2000;
    net.timeoutMs = 3000;
    net.readTimeoutMs = 3000;
    engine->SetNetConfig(net);
    settings.Buffer = 2.0;
    settings.ChFadeIn = 0.2;
    g_wallShift = 0.0;
    ctx->wallClock = &ShiftedWall;
    ctx->onAirIndex.store(0);
    TfrChannelForm& ch = make(url, RestartPlan{RestartPlan::kAfterHours, 1, 0}.Pack());
    // As the switching controller does for the channel on air.
    ch.OnOnline = [&](int) { ch.Fader().FadeTo(1.0, settings.ChFadeIn); };
    WavData feed;
    afterTick = [&] {
        int slot = 0;
        while (const PcmBlock* block = ctx->mainQueue.Pop(TickCount64(), &slot)) {
            feed.sampleRate = block->Freq;
            feed.channels = block->Chans;
            feed.samples.insert(feed.samples.end(), block->samples(),
                                block->samples() + block->Length / 2);
            ctx->mainQueue.Release(slot);
        }
    };
    ch.Play();
    ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Play; }, milliseconds(15000)))
        << ch.Message().toStdString();
    const double heardFrom = capturedSeconds() + settings.ChFadeIn + 0.3;
    const std::size_t feedFrom = feed.samples.size();
    loop([] { return false; }, milliseconds(4000));
    g_wallShift = 1.0 / 24 + 1.0 / 1440;
    ASSERT_TRUE(loop([&] { return ch.Restarting(); }, milliseconds(1000)));
    const double restartAt = capturedSeconds();
    ASSERT_TRUE(loop([&] { return !ch.Restarting(); }, milliseconds(15000)))
        << "status " << static_cast<int>(ch.Status()) << ": " << ch.Message().toStdString();
    const double handedAt = capturedSeconds();
    EXPECT_EQ(ch.Status(), ChannelStatus::Play);
    loop([] { return false; }, milliseconds(3000));
    const double heardTo = capturedSeconds() - 0.1;
    channel.reset();
    engine->Free();

    std::string error;
    const auto wav = ReadWav(capture, &error);
    ASSERT_TRUE(wav) << error;
    const auto runs = StepRuns(*wav, heardFrom, heardTo);
    const int wrap = c.server == Server::Icecast ? 0 : kSteps;
    const int farFirst =
        c.server == Server::Restarting ? static_cast<int>((kFarHz - kBaseHz) / kStepHz) : INT_MAX;
    const Hearing heard = Hear(runs, wrap, farFirst);
    feed.samples.erase(feed.samples.begin(),
                       feed.samples.begin() + static_cast<std::ptrdiff_t>(feedFrom));
    const auto feedRuns = StepRuns(feed, 0.1, feed.seconds() - 0.1);
    const Hearing fed = Hear(feedRuns, wrap, farFirst);
    std::printf(
        "%s: restart at %.1f s, handed over %.2f s later; heard: %.0f ms silent, %.0f ms "
        "skipped, %.0f ms twice; studio feed: %.0f / %.0f / %.0f ms\n",
        c.name, restartAt, handedAt - restartAt, heard.holeMs, heard.skipMs, heard.replayMs,
        fed.holeMs, fed.skipMs, fed.replayMs);
    RecordProperty("hole_ms", static_cast<int>(heard.holeMs));
    RecordProperty("skip_ms", static_cast<int>(heard.skipMs));
    ASSERT_GE(runs.size(), 14u) << Describe(runs);
    EXPECT_EQ(heard.holeMs, 0.0) << Describe(runs);
    EXPECT_EQ(fed.holeMs, 0.0) << Describe(feedRuns);
    if (c.server != Server::Restarting) {
        // The same audio, spliced where the old connection's ends.
        EXPECT_TRUE(heard.jumps.empty()) << Describe(runs);
        EXPECT_EQ(heard.skipMs, 0.0) << Describe(runs);
        EXPECT_EQ(heard.replayMs, 0.0) << Describe(runs);
        EXPECT_TRUE(fed.jumps.empty()) << Describe(feedRuns);
        EXPECT_EQ(fed.skipMs, 0.0) << Describe(feedRuns);
        EXPECT_EQ(fed.replayMs, 0.0) << Describe(feedRuns);
        return;
    }
    // Other audio: one jump, from the first listener's steps to the far ones,
    // where the old fades out as the new fades in over tens of milliseconds.
    ASSERT_EQ(heard.jumps.size(), 1u) << Describe(runs);
    const StepRun& before = runs[heard.jumps[0] - 1];
    const StepRun& after = runs[heard.jumps[0]];
    ASSERT_LT(before.step, farFirst);
    ASSERT_GE(after.step, farFirst);
    const std::vector<float> mono = wav->channel(0);
    const auto window = static_cast<std::size_t>(wav->sampleRate * 5 / 1000);
    int both = 0;
    for (double t = after.from - 0.3; t < after.from + 0.3; t += 0.005) {
        const auto at = static_cast<std::size_t>(t * wav->sampleRate);
        const std::span<const float> part(mono.data() + at, window);
        if (ToneLevelDb(part, wav->sampleRate, kBaseHz + kStepHz * before.step) > -21.0 &&
            ToneLevelDb(part, wav->sampleRate, kBaseHz + kStepHz * after.step) > -21.0) {
            ++both;
        }
    }
    std::printf("%s: both heard for %d ms\n", c.name, both * 5);
    EXPECT_GE(both, 6) << "a cut, not a fade";
    EXPECT_LE(both, 60) << "a fade longer than a few hundred milliseconds";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ChannelRestarts,
    ::testing::Values(RestartCase{"SharedNoBurst", Server::Shared, 0.0},
                      RestartCase{"SharedBurst2s", Server::Shared, 2.0},
                      RestartCase{"SharedBurst4s", Server::Shared, 4.0},
                      RestartCase{"RestartingNoBurst", Server::Restarting, 0.0},
                      RestartCase{"RestartingBurst2s", Server::Restarting, 2.0},
                      RestartCase{"RestartingBurst4s", Server::Restarting, 4.0},
                      RestartCase{"IcecastDefaultBurst", Server::Icecast, 0.0, 65535},
                      RestartCase{"IcecastNoBurst", Server::Icecast, 0.0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qvm::test
