// Lost connections and the pitch: a sender whose clock runs off ours, on a
// server that sends no past audio on connect, its listener's connection
// dropped again and again, played by the real engine on the null output and
// read back from the capture.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

#include "EngineTestSupport.h"
#include "support/AudioAnalysis.h"
#include "support/StreamServer.h"
#include "support/ToneSteps.h"

namespace qvm::audio::test {
namespace {

using qvm::test::Describe;
using qvm::test::kBaseHz;
using qvm::test::kStepHz;
using qvm::test::kStepSeconds;
using qvm::test::MountSpec;
using qvm::test::StepPitch;
using qvm::test::StepPitches;
using qvm::test::StepRuns;
using qvm::test::StreamServer;
using qvm::test::Tone;

// The rate a stream is reported to be taken at, over its last two seconds.
class RecentRate {
  public:
    void add(double ratio) {
        m_ratios.push_back(ratio);
        if (m_ratios.size() > kSamples) {
            m_ratios.pop_front();
        }
    }
    std::optional<double> mean() const {
        if (m_ratios.size() < kSamples) {
            return std::nullopt;
        }
        double sum = 0.0;
        for (const double r : m_ratios) {
            sum += r;
        }
        return sum / static_cast<double>(kSamples);
    }

  private:
    static constexpr std::size_t kSamples = 8;  // sampled every 250 ms
    std::deque<double> m_ratios;
};

struct Sender {
    double pace;
    std::string path;
    QTemporaryDir dir;
    std::string wavPath;
    std::unique_ptr<IAudioEngine> engine;
    Clock::time_point capturedFrom;
    StreamHandle stream = 0;
    RecentRate rate;
    Clock::time_point nearSince;
    double lockedAt = -1.0;  // seconds of the capture
    double firstCutAt = 0.0;
    StreamStats final;

    StreamStats stats() const {
        StreamStats s;
        EXPECT_TRUE(engine->ChannelGetStats(stream, s));
        return s;
    }
};

// Senders whose clocks run 0.3 % slow and 0.3 % fast against ours, each on a
// server that sends no past audio on connect and each played by an engine of
// its own, their listeners' connections dropped every few seconds: each new
// connection's audio goes on across what the server sent while there was
// none, so the ring holds that much less after each seam. That is no drift of
// the sender's clock: the pitch stays the sender's throughout (2-s windows of
// the capture, from the first cut, once the drift control had found the
// sender's clock), the steps follow each other, and nothing goes silent. So
// it does through a hand-over to a new connection, as a planned restart makes.
TEST(EngineRejoinPitch, SeamsWithoutBurstLeaveThePitchTheSenders) {
    if (kUnderThreadSanitizer) {
        // Minutes of paced senders measured to a tenth of a percent: the
        // drift control needs its streams decoded in real time.
        GTEST_SKIP() << "the pitch is measured against real time; run this test in a normal build";
    }
    constexpr int kSteps = 20;
    constexpr int kCuts = 3;
    constexpr double kCutSeconds = 6.0;
    constexpr double kAfterSeconds = 16.0;
    constexpr double kPitchMargin = 0.001;
    StreamServer server;
    qvm::test::Script steps;
    for (int k = 0; k < kSteps; ++k) {
        steps.push_back(Tone{kBaseHz + kStepHz * k, kStepSeconds, 0.5});
    }
    Sender senders[] = {{.pace = 0.997, .path = "/slow.mp3"}, {.pace = 1.003, .path = "/fast.mp3"}};
    for (Sender& s : senders) {
        server.addMount(s.path, MountSpec{.metaint = 0,
                                          .burstSeconds = 0.0,
                                          .pace = s.pace,
                                          .loop = true,
                                          .shared = true,
                                          .script = steps});
        s.wavPath = s.dir.filePath("capture.wav").toStdString();
        ::setenv("QVMIRELTA_CAPTURE_WAV", s.wavPath.c_str(), 1);
        s.engine = CreateAudioEngine();
        ASSERT_TRUE(s.engine->Init(NullDeviceNumber(*s.engine), 48000));
        s.capturedFrom = Clock::now();
        ::unsetenv("QVMIRELTA_CAPTURE_WAV");
        NetConfig config;
        config.bufferMs = 3000;
        config.timeoutMs = 2000;
        config.readTimeoutMs = 2000;
        s.engine->SetNetConfig(config);
        s.stream = s.engine->StreamCreateURL(server.url(s.path), nullptr);
        ASSERT_NE(s.stream, 0u) << s.engine->ErrorGetCode();
    }
    for (Sender& s : senders) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                return s.engine->StreamGetFilePosition(s.stream, FilePos::Buffer) * 10 >
                       s.engine->StreamGetFilePosition(s.stream, FilePos::End) * 9;
            },
            milliseconds(10000)));
        ASSERT_TRUE(s.engine->ChannelPlay(s.stream));
        s.nearSince = Clock::now();
    }
    // The drift control finds each sender's clock first: two and a half
    // minutes of play, and the rate it reports, over two seconds, near the
    // sender's for twenty seconds in a row. (It takes that long to settle on a
    // sender this far off, and on the way it swings past the sender's rate by
    // up to 0.15 % for a minute, whatever the connection does: a rate near the
    // sender's early on may be on its way past it.)
    const auto playedAt = Clock::now();
    while (senders[0].lockedAt < 0 || senders[1].lockedAt < 0) {
        ASSERT_LT(SecondsSince(playedAt), 240.0)
            << "taken at " << senders[0].stats().ratio << " and " << senders[1].stats().ratio;
        std::this_thread::sleep_for(milliseconds(250));
        for (Sender& s : senders) {
            s.rate.add(s.stats().ratio);
            const std::optional<double> mean = s.rate.mean();
            if (!mean || std::abs(*mean / s.pace - 1.0) > kPitchMargin * 0.4) {
                s.nearSince = Clock::now();
            } else if (s.lockedAt < 0 && SecondsSince(s.nearSince) >= 20.0 &&
                       SecondsSince(playedAt) >= 150.0) {
                s.lockedAt = SecondsSince(s.capturedFrom);
            }
        }
    }
    for (Sender& s : senders) {
        s.firstCutAt = SecondsSince(s.capturedFrom);
    }
    for (int cut = 1; cut <= kCuts; ++cut) {
        for (Sender& s : senders) {
            server.kick(s.path);
        }
        for (Sender& s : senders) {
            ASSERT_TRUE(
                WaitUntil([&] { return s.stats().rejoins == static_cast<std::uint32_t>(cut); },
                          milliseconds(3000)));
        }
        std::this_thread::sleep_for(std::chrono::duration_cast<milliseconds>(
            std::chrono::duration<double>(cut < kCuts ? kCutSeconds : kAfterSeconds)));
    }
    // And a planned restart's hand-over to a new connection: the new stream
    // goes on at the rate the old one was taken at.
    for (Sender& s : senders) {
        s.final = s.stats();
        const StreamHandle next = s.engine->StreamCreateURL(server.url(s.path), nullptr);
        ASSERT_NE(next, 0u) << s.engine->ErrorGetCode();
        ASSERT_TRUE(s.engine->ChannelContinue(next, s.stream)) << s.engine->ErrorGetCode();
        ASSERT_TRUE(WaitUntil(
            [&] {
                StreamStats old;
                return s.engine->ChannelGetStats(s.stream, old) && old.handedOver;
            },
            milliseconds(10000)));
        s.engine->StreamFree(s.stream);
        s.stream = next;
        EXPECT_EQ(s.stats().handOver, HandOver::Spliced);
    }
    std::this_thread::sleep_for(milliseconds(12000));
    for (Sender& s : senders) {
        s.engine->Free();
    }

    for (Sender& s : senders) {
        SCOPED_TRACE(testing::Message() << "sender at " << s.pace);
        EXPECT_EQ(s.final.rejoins, static_cast<std::uint32_t>(kCuts));
        EXPECT_EQ(s.final.stalls, 0u);
        std::string error;
        const auto wav = qvm::test::ReadWav(s.wavPath, &error);
        ASSERT_TRUE(wav) << error;
        const auto runs = StepRuns(*wav, s.lockedAt, wav->seconds() - 0.1);
        ASSERT_GE(runs.size(), static_cast<std::size_t>(2 * (kCuts * kCutSeconds)));
        double lost = 0.0;
        for (std::size_t i = 1; i < runs.size(); ++i) {
            ASSERT_NE(runs[i].step, -1) << "silence\n" << Describe(runs);
            ASSERT_EQ(runs[i].step, (runs[i - 1].step + 1) % kSteps) << Describe(runs);
            if (i + 1 < runs.size()) {
                lost += std::max(0.0, kStepSeconds - 0.025 - (runs[i].to - runs[i].from));
            }
        }
        // What the server sent while the link was down is gone, and nothing else.
        EXPECT_LE(lost, kCuts * kStepSeconds) << Describe(runs);

        const auto pitches = StepPitches(*wav, runs);
        double worst = 0.0;
        double worstAt = 0.0;
        for (double from = s.firstCutAt; from + 2.0 <= wav->seconds(); from += 1.0) {
            double sum = 0.0;
            int n = 0;
            for (const StepPitch& p : pitches) {
                if (p.at >= from && p.at < from + 2.0) {
                    sum += p.ratio;
                    ++n;
                }
            }
            if (n == 0) {
                continue;
            }
            const double off = sum / n / s.pace - 1.0;
            if (std::abs(off) > std::abs(worst)) {
                worst = off;
                worstAt = from;
            }
            EXPECT_LE(std::abs(off), kPitchMargin) << "from " << from << " s of the capture";
        }
        RecordProperty(s.pace < 1.0 ? "slow_worst_ppm" : "fast_worst_ppm",
                       static_cast<int>(std::lround(worst * 1e6)));
        std::printf(
            "sender at %.3f: locked after %.0f s, %d seams, %.0f ms lost at them; heard at "
            "most %+.3f %% off the sender's pitch (2 s from %.0f s), taken at %.5f at the end\n",
            s.pace, s.lockedAt, kCuts, lost * 1000.0, worst * 100.0, worstAt, s.final.ratio);
    }
}

}  // namespace
}  // namespace qvm::audio::test
