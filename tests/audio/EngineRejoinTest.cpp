// Connections that break in the network while the ring plays: a real icecast2
// server fed a tone that steps up every half second, reached through a proxy
// that cuts the listener's connection mid-stream, played by the real engine on
// the null output and read back from the capture.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "EngineTestSupport.h"
#include "support/AudioAnalysis.h"
#include "support/CuttingProxy.h"
#include "support/IcecastFixture.h"
#include "support/StreamServer.h"
#include "support/ToneSteps.h"

namespace qvm::audio::test {
namespace {

using qvm::test::CuttingProxy;
using qvm::test::Describe;
using qvm::test::IcecastFixture;
using qvm::test::IcecastOptions;
using qvm::test::kStepSeconds;
using qvm::test::MountSpec;
using qvm::test::StepRun;
using qvm::test::StepRuns;
using qvm::test::StreamServer;
using qvm::test::Tone;

// The steps of ToneSteps.h as the icecast feeder makes them: step k from k/2 s
// to (k+1)/2 s of its time; the phase runs on across the steps (50 Hz × k/2 s
// is whole turns).
const char* const kToneSteps = "aevalsrc=exprs=0.5*sin(2*PI*(300+50*floor(2*t))*t):s=44100";
constexpr int kBytesPerSecond = 128000 / 8;

class EngineRejoin : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kUnderThreadSanitizer) {
            GTEST_SKIP() << kTsanProcessNote;
        }
        m_wavPath = m_dir.filePath("capture.wav").toStdString();
        ::setenv("QVMIRELTA_CAPTURE_WAV", m_wavPath.c_str(), 1);
        m_engine = CreateAudioEngine();
        ASSERT_TRUE(m_engine->Init(NullDeviceNumber(*m_engine), 48000));
        ::unsetenv("QVMIRELTA_CAPTURE_WAV");
    }
    void TearDown() override {
        if (m_engine) {
            m_engine->Free();
        }
    }

    // Starts icecast2 with the tone steps, the proxy in front of it, and the
    // stream through the proxy, playing once its buffer is full.
    bool startStream(int burstBytes, std::uint32_t bufferMs) {
        m_icecast = std::make_unique<IcecastFixture>(
            IcecastOptions{.burstBytes = burstBytes, .source = kToneSteps});
        if (!m_icecast->start()) {
            m_skip = "icecast2 could not be started: " + m_icecast->error();
            return false;
        }
        m_proxy = std::make_unique<CuttingProxy>(m_icecast->port());
        NetConfig config;
        config.bufferMs = bufferMs;
        config.timeoutMs = 2000;
        config.readTimeoutMs = 2000;
        m_engine->SetNetConfig(config);
        return playWhenFull(m_proxy->url(m_icecast->options().mount));
    }

    // Opens the stream and plays it once its buffer is full, as a channel does.
    bool playWhenFull(const std::string& url) {
        m_stream = m_engine->StreamCreateURL(url, nullptr);
        EXPECT_NE(m_stream, 0u) << m_engine->ErrorGetCode();
        if (m_stream == 0) {
            return false;
        }
        const bool full = WaitUntil(
            [&] {
                return m_engine->StreamGetFilePosition(m_stream, FilePos::Buffer) * 10 >
                       m_engine->StreamGetFilePosition(m_stream, FilePos::End) * 9;
            },
            milliseconds(15000));
        EXPECT_TRUE(full) << "the buffer did not fill";
        EXPECT_TRUE(m_engine->ChannelPlay(m_stream));
        m_playedAt = Clock::now();
        return full;
    }

    StreamStats stats() {
        StreamStats s;
        EXPECT_TRUE(m_engine->ChannelGetStats(m_stream, s));
        return s;
    }

    // Two cuts 3.5 s apart while the stream plays; the capture's steps from
    // the start of play until the second seam, which is heard a buffer length
    // after its cut, has played for a while.
    std::vector<StepRun> playThroughTwoCuts(double& captureSeconds, std::uint32_t bufferMs) {
        std::this_thread::sleep_for(milliseconds(2500));
        m_proxy->cut();
        std::this_thread::sleep_for(milliseconds(3500));
        m_proxy->cut();
        std::this_thread::sleep_for(milliseconds(bufferMs + 1500));
        const double played = SecondsSince(m_playedAt);
        m_final = stats();
        m_engine->Free();
        std::string error;
        const auto wav = qvm::test::ReadWav(m_wavPath, &error);
        EXPECT_TRUE(wav) << error;
        if (!wav) {
            return {};
        }
        captureSeconds = wav->seconds();
        // The stream starts within a period of ChannelPlay; the end of the
        // capture is the end of play.
        return StepRuns(*wav, captureSeconds - played + 0.3, captureSeconds - 0.1);
    }

    // Every step follows the one before, none twice, none left out, nothing
    // silent; every step but the first and last lasts its half second, but
    // each of `seams` may take up to `seamLoss` from the steps it falls into.
    static void expectUnbroken(const std::vector<StepRun>& runs, int seams, double seamLoss) {
        ASSERT_GE(runs.size(), 22u) << Describe(runs);
        int shortened = 0;
        double lost = 0.0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            ASSERT_NE(runs[i].step, -1) << "silence\n" << Describe(runs);
            if (i == 0) {
                continue;
            }
            ASSERT_EQ(runs[i].step, runs[i - 1].step + 1) << Describe(runs);
            if (i + 1 == runs.size()) {
                continue;
            }
            const double length = runs[i].to - runs[i].from;
            // 20 ms windows: a change is seen up to a window late at either end.
            constexpr double kSlack = 0.025;
            EXPECT_LT(length, kStepSeconds + kSlack) << "a step repeated in part\n"
                                                     << Describe(runs);
            if (length < kStepSeconds - kSlack) {
                ++shortened;
                lost += kStepSeconds - length;
                std::printf("seam: step %d lasts %.0f ms\n", runs[i].step, length * 1000.0);
            }
        }
        // A seam across a step change shortens both steps.
        EXPECT_LE(shortened, 2 * seams) << Describe(runs);
        EXPECT_LE(lost, seams * seamLoss) << Describe(runs);
    }

    // Plays through two cuts with `Buffer` = 5 s against a server that sends
    // `burstBytes` on connect: the steps unbroken, `gaps` of the two seams
    // joined across a gap, each losing at most `seamLoss` of the server's audio.
    void expectTwoUnheardCuts(int burstBytes, std::uint32_t gaps, double seamLoss) {
        if (!startStream(burstBytes, 5000)) {
            GTEST_SKIP() << m_skip;
        }
        double seconds = 0.0;
        const auto runs = playThroughTwoCuts(seconds, 5000);
        EXPECT_EQ(m_proxy->relayed(), 3);
        EXPECT_EQ(m_final.rejoins, 2u);
        EXPECT_EQ(m_final.rejoinGaps, gaps);
        EXPECT_EQ(m_final.stalls, 0u);
        expectUnbroken(runs, static_cast<int>(gaps), seamLoss);
        std::printf(
            "%zu steps over %.1f s of capture; last seam: %u ms from the loss, %u us search\n",
            runs.size(), seconds, m_final.rejoinMs, m_final.spliceSearchUs);
    }

    QTemporaryDir m_dir;
    std::string m_wavPath;
    std::unique_ptr<IAudioEngine> m_engine;
    std::unique_ptr<IcecastFixture> m_icecast;
    std::unique_ptr<CuttingProxy> m_proxy;
    StreamHandle m_stream = 0;
    Clock::time_point m_playedAt;
    StreamStats m_final;
    std::string m_skip;
};

// The server sends the newest 4 s on connect, the ring holds 5 s: each new
// connection repeats audio the ring has, and continues exactly where it ended.
TEST_F(EngineRejoin, BurstOverlapIsSplicedWithoutRepeatSkipOrGap) {
    expectTwoUnheardCuts(4 * kBytesPerSecond, 0, 0.0);
}

// No burst: what the server sent while the link was down is lost, so the
// step of the seam is shorter by that (the reader notices the end of its
// connection after its pause between reads at the latest, a quarter of a
// second); the rest plays as sent, and nothing goes silent.
TEST_F(EngineRejoin, WithoutBurstTheSeamLosesOnlyTheOutage) {
    expectTwoUnheardCuts(0, 2, 0.5);
}

// A link that stays down longer than the ring lasts, refusing connections or
// swallowing them without an answer: the reader keeps trying while the ring
// plays, then gives up in time, and the stream plays out and ends as any
// stream whose connection is gone, without a stall.
TEST_F(EngineRejoin, OutageLongerThanTheRingEndsTheStreamAfterItPlaysOut) {
    for (const bool hanging : {false, true}) {
        SCOPED_TRACE(hanging ? "hanging" : "refusing");
        if (!startStream(4 * kBytesPerSecond, 2000)) {
            GTEST_SKIP() << m_skip;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        m_proxy->setRefusing(!hanging);
        m_proxy->setHanging(hanging);
        m_proxy->cut();
        const auto cutAt = Clock::now();
        StreamStats last;
        bool ended = false;
        double connectedFor = 0.0;
        while (!ended && SecondsSince(cutAt) < 8.0) {
            StreamStats s;
            if (m_engine->ChannelGetStats(m_stream, s)) {
                last = s;
                if (m_engine->StreamGetFilePosition(m_stream, FilePos::Connected) == 1) {
                    connectedFor = SecondsSince(cutAt);
                }
            } else {
                ended = true;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        const double endedAfter = SecondsSince(cutAt);
        ASSERT_TRUE(ended) << "the stream did not end";
        // The ring held about 2 s at the cut; the reader gives up shortly
        // before it runs dry, and the stream ends once it has played out.
        EXPECT_GT(endedAfter, 1.5);
        EXPECT_LT(endedAfter, 3.5);
        // What it shows does not change while it tries again.
        EXPECT_GT(connectedFor, 1.2);
        EXPECT_EQ(last.rejoins, 0u);
        EXPECT_EQ(last.stalls, 0u) << "played out, not stalled";
        EXPECT_EQ(m_proxy->relayed(), 1);
        EXPECT_GE(m_proxy->refused(), hanging ? 1 : 3) << "tried again while the ring played";
        std::printf("%s: ended %.2f s after the cut, after %d tries to connect again\n",
                    hanging ? "hanging" : "refusing", endedAfter, m_proxy->refused());
        // The next round gets a server and a link of its own.
        m_proxy.reset();
        m_icecast.reset();
    }
}

// A server that starts every listener anew sends its 2 s burst again, none
// of it audio the ring has: the seam is a gap, and only what tops the ring up
// to its length is kept, or the stream would play a burst further behind live
// from then on (and detect silence or a lost server that much later).
TEST_F(EngineRejoin, AFreshBurstAcrossAGapIsTrimmedToTheBuffer) {
    constexpr std::uint32_t kBufferMs = 2000;
    StreamServer server;
    qvm::test::Script steps;
    for (int k = 0; k < 60; ++k) {
        steps.push_back(Tone{400.0 + 37.0 * k, kStepSeconds, 0.5});
    }
    server.addMount("/fresh.mp3", MountSpec{.metaint = 0, .burstSeconds = 2.0, .script = steps});
    NetConfig config;
    config.bufferMs = kBufferMs;
    m_engine->SetNetConfig(config);
    ASSERT_TRUE(playWhenFull(server.url("/fresh.mp3")));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::uint32_t before = stats().bufferedMs;
    server.kick("/fresh.mp3");
    ASSERT_TRUE(WaitUntil([&] { return stats().rejoins == 1; }, milliseconds(3000)));
    std::this_thread::sleep_for(milliseconds(1000));
    const StreamStats after = stats();
    EXPECT_EQ(after.rejoinGaps, 1u) << "nothing of the new burst was played before";
    EXPECT_EQ(after.stalls, 0u);
    EXPECT_EQ(server.connectionCount("/fresh.mp3"), 2);
    // Before the cut the ring held about its length; a second after the join
    // it holds that again, give or take what a second of reading brings, not
    // that and the new burst on top (3 s, all the ring takes).
    EXPECT_GT(before, kBufferMs - 700);
    EXPECT_LT(after.bufferedMs, kBufferMs + 400);
    EXPECT_GT(after.bufferedMs, kBufferMs - 700);
    std::printf("ring before the cut %u ms, a second after the join %u ms\n", before,
                after.bufferedMs);
}

}  // namespace
}  // namespace qvm::audio::test
