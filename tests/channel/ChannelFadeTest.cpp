// Two channels cross-fading on the real engine, heard through its capture,
// while the thread that runs their faders stalls.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/AudioEngine.h"
#include "base/TimeBase.h"
#include "channel/Channel.h"
#include "channel/ChannelContext.h"
#include "channel/RealEngineBits.h"
#include "config/Settings.h"
#include "lang/Language.h"
#include "support/AudioAnalysis.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kOldHz = 440.0;
constexpr double kNewHz = 660.0;
constexpr double kAmplitude = 0.5;
constexpr double kFadeSeconds = 4.0;
constexpr double kWindow = 0.05;

// Runs the UI thread's part for `time`: channel ticks every 10 ms and Qt's
// timers (the faders' steps).
void RunLoop(std::vector<TfrChannelForm*> channels, Clock::duration time) {
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
        for (TfrChannelForm* ch : channels) {
            ch->Tick(static_cast<std::int64_t>(TickCount64()));
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
}

// A stall of the UI thread (a hung peer, a modal dialog, a slow disk) in the
// middle of a cross-fade changes nothing that is heard: the fade is half way
// at half time and moves on without a step.
TEST(ChannelFade, AStalledUiThreadNeitherHoldsNorJumpsACrossFade) {
    TempDir dir;
    const std::string capture = dir.file(QStringLiteral("capture.wav")).toStdString();
    StreamServer server;
    server.addMount("/old.mp3", MountSpec{.script = {Tone{kOldHz, 600, kAmplitude}}});
    server.addMount("/new.mp3", MountSpec{.script = {Tone{kNewHz, 600, kAmplitude}}});

    ::setenv("QVMIRELTA_CAPTURE_WAV", capture.c_str(), 1);
    auto engine = audio::CreateAudioEngine();
    const int device = test::NullOutputDevice(*engine);
    ASSERT_TRUE(engine->Init(device, 48000));
    ::unsetenv("QVMIRELTA_CAPTURE_WAV");
    audio::NetConfig net;
    net.bufferMs = 1000;
    engine->SetNetConfig(net);
    PlayerSettings settings;
    settings.Buffer = 1.0;
    TLanguage language{qEnvironmentVariable("QVM_SOURCE_DIR") + QStringLiteral("/lang/")};
    ASSERT_TRUE(language.LoadLanguage(QStringLiteral("English.lng")));
    ChannelContext ctx(*engine, settings, language);
    std::vector<std::unique_ptr<TfrChannelForm>> channels;
    for (const char* mount : {"/old.mp3", "/new.mp3"}) {
        channels.push_back(
            std::make_unique<TfrChannelForm>(ctx, static_cast<int>(channels.size())));
        ChannelSettings data;
        data.URL = QString::fromStdString(server.url(mount));
        channels.back()->SetData(data);
        channels.back()->Play();
    }
    TfrChannelForm& old = *channels[0];
    TfrChannelForm& next = *channels[1];
    const auto playing = [&] {
        return old.Status() == ChannelStatus::Play && next.Status() == ChannelStatus::Play;
    };
    for (auto end = Clock::now() + 15s; !playing() && Clock::now() < end;) {
        RunLoop({&old, &next}, 10ms);
    }
    ASSERT_TRUE(playing());
    old.Fader().FadeTo(1.0, 0);
    RunLoop({&old, &next}, 1s);

    old.Fader().FadeTo(0.0, kFadeSeconds);
    next.Fader().FadeTo(1.0, kFadeSeconds);
    RunLoop({&old, &next}, 1s);
    std::this_thread::sleep_for(2s);  // the stall
    RunLoop({&old, &next}, 2s);
    channels.clear();
    engine->Free();

    std::string error;
    const auto wav = ReadWav(capture, &error);
    ASSERT_TRUE(wav) << error;
    const auto levelAt = [&](double hz, double t) {
        return ToneLevelDb(wav->channel(-1, t, t + kWindow), wav->sampleRate, hz);
    };
    const double fullDb = 20.0 * std::log10(kAmplitude);
    // Where the new tone comes in: its first window above -50 dB.
    double start = -1;
    for (double t = 0; t + kWindow < wav->seconds(); t += kWindow / 5) {
        if (levelAt(kNewHz, t) > -50.0) {
            start = t;
            break;
        }
    }
    ASSERT_GE(start, 0) << "the new channel was never heard";
    ASSERT_GT(wav->seconds(), start + kFadeSeconds + 0.3) << "the capture ends too soon";
    const double mid = start + kFadeSeconds / 2 - kWindow / 2;
    EXPECT_NEAR(levelAt(kOldHz, mid), fullDb - 6.02, 1.0) << "the old channel at half time";
    EXPECT_NEAR(levelAt(kNewHz, mid), fullDb - 6.02, 1.0) << "the new channel at half time";
    EXPECT_NEAR(levelAt(kNewHz, start + kFadeSeconds + 0.2), fullDb, 0.5);
    EXPECT_LT(levelAt(kOldHz, start + kFadeSeconds + 0.2), fullDb - 40);
    // Neighbouring windows differ by no more than the ramp moves in one, where
    // the tone is loud enough for its level to be read.
    for (const double hz : {kOldHz, kNewHz}) {
        double worst = 0;
        double worstAt = 0;
        for (double t = start; t + 2 * kWindow < start + kFadeSeconds; t += kWindow) {
            const double a = levelAt(hz, t);
            const double b = levelAt(hz, t + kWindow);
            if (std::min(a, b) > fullDb - 20 && std::abs(b - a) > worst) {
                worst = std::abs(b - a);
                worstAt = t - start;
            }
        }
        EXPECT_LT(worst, 1.5) << hz << " Hz steps by " << worst << " dB " << worstAt
                              << " s into the fade";
    }
}

}  // namespace
}  // namespace qvm::test
