// A stereo side going dead on real loopback streams, watched by a channel on
// the real engine ("Null output"). Real time: settings are short and bounds
// generous.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "audio/AudioEngine.h"
#include "base/EventLog.h"
#include "base/TimeBase.h"
#include "channel/Channel.h"
#include "channel/ChannelContext.h"
#include "channel/ChannelView.h"
#include "channel/RealEngineBits.h"
#include "config/Settings.h"
#include "lang/Language.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kHz = 440.0;
constexpr double kAmplitude = 0.5;
constexpr double kLongTone = 600.0;

// The page as far as these tests look: every status word and message shown.
class WordsView final : public IChannelView {
  public:
    void setCaption(const QString&) override {}
    void setStatusWord(const QString& text, const QColor&) override { words.append(text); }
    void setGauge(int) override {}
    void setInfoLines(const QString&, const QString&, const QString&) override {}
    void setLevels(double, double) override {}
    void setCounters(const QString&, const QString&, const QString&, bool) override {}
    void setVolumeSlider(int) override {}
    void setIndicator(const QColor&, double) override {}
    void setMessage(const QString& text) override { message = text; }
    void showPlayButton(bool) override {}
    void showLookButton(int) override {}

    QStringList words;
    QString message;
};

class DeadSideStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = audio::CreateAudioEngine();
        const int device = test::NullOutputDevice(*engine);
        ASSERT_GT(device, 0);
        ASSERT_TRUE(engine->Init(device, 48000)) << engine->ErrorGetCode();
        audio::NetConfig net;
        net.bufferMs = 1000;
        net.timeoutMs = 2000;
        net.readTimeoutMs = 2000;
        engine->SetNetConfig(net);
        settings.Buffer = 1.0;
        settings.SilenceTime = 1.5;
        settings.RestoreTime = 1.0;
        settings.BreakTime = 10.0;
        ASSERT_TRUE(language.LoadLanguage(QStringLiteral("English.lng")));
        log.setEnabled(true);
        ctx = std::make_unique<ChannelContext>(*engine, settings, language, &log);
    }

    void TearDown() override {
        channel.reset();
        ctx.reset();
        if (engine) {
            engine->Free();
        }
    }

    // A fresh channel on `mount`, playing; its fault events counted.
    TfrChannelForm& play(const std::string& mount) {
        channel.reset();
        view = std::make_unique<WordsView>();
        channel = std::make_unique<TfrChannelForm>(*ctx, 0, view.get());
        ChannelSettings data;
        data.URL = QString::fromStdString(server.url(mount));
        channel->SetData(data);
        faultAt.reset();
        faultGoneAt.reset();
        channel->OnPlayChild = [this](int) { faultAt = playedSeconds(); };
        channel->OnStopChild = [this](int) { faultGoneAt = playedSeconds(); };
        channel->Play();
        return *channel;
    }

    // The main loop: a tick every 10 ms until `done` holds or `timeout` passes.
    template <typename Pred>
    bool loop(Pred done, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() > end) {
                return false;
            }
            channel->Tick(static_cast<std::int64_t>(TickCount64()));
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Seconds of the stream the mixer has taken so far.
    double playedSeconds() const {
        const std::int64_t bytes = engine->ChannelGetPosition(channel->Stream());
        return static_cast<double>(bytes) / (channel->Freq() * channel->Chans() * 2.0);
    }

    // Where step `step` of the mount's last connection starts in its audio.
    std::optional<double> stepAt(const std::string& mount, std::size_t step) const {
        const auto record = server.lastConnection(mount);
        if (record) {
            for (const TimelineEntry& e : record->timeline) {
                if (e.step == step) {
                    return e.streamSeconds;
                }
            }
        }
        return std::nullopt;
    }

    QStringList logLines() { return test::LogLinesWithoutTime(log); }

    TempDir dir;
    TLanguage language{qEnvironmentVariable("QVM_SOURCE_DIR") + QStringLiteral("/lang/")};
    PlayerSettings settings;
    EventLog log{dir.path()};
    std::unique_ptr<audio::IAudioEngine> engine;
    std::unique_ptr<ChannelContext> ctx;
    std::unique_ptr<WordsView> view;
    std::unique_ptr<TfrChannelForm> channel;
    StreamServer server;
    std::optional<double> faultAt;
    std::optional<double> faultGoneAt;
};

const QString kRightSilent = QStringLiteral("Right silent");
const QString kRightMessage = QStringLiteral("The right side of the stereo programme is silent");
const QString kBothBack = QStringLiteral("Both sides of the stereo programme play again");

// The right side of a stereo programme falls silent for 4 s while the left
// plays on. Reported, it shows on the page, in the message bar and the log;
// chosen for switching, it is the channel's silence fault from SilenceTime
// after the side fell silent to RestoreTime after it came back, on the
// stream's own timeline. Off, nothing of it shows.
TEST_F(DeadSideStreams, ARightSideGoneSilentIsReportedAndWhenChosenIsTheSilenceFault) {
    server.addMount("/right.mp3",
                    MountSpec{.script = {Tone{kHz, 3, kAmplitude}, Tone{kHz, 4, kAmplitude, 0.0},
                                         Tone{kHz, kLongTone, kAmplitude}}});
    for (const quint8 mode : {kDeadSideSwitch, kDeadSideReport, kDeadSideOff}) {
        SCOPED_TRACE(testing::Message() << "DeadSide=" << int(mode));
        settings.DeadSide = mode;
        const qsizetype linesBefore = logLines().size();
        TfrChannelForm& ch = play("/right.mp3");
        ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Play; }, 8000ms))
            << ch.Message().toStdString();
        // The side is back 7 s into the stream; RestoreTime and room for a
        // loaded machine after that.
        ASSERT_TRUE(
            loop([&] { return playedSeconds() > 7.0 + settings.RestoreTime + 0.5; }, 15000ms));
        const QStringList lines = logLines().mid(linesBefore);
        EXPECT_FALSE(view->words.contains(QStringLiteral("Silence")))
            << "the left side played: no plain silence";
        if (mode == kDeadSideOff) {
            EXPECT_FALSE(view->words.contains(kRightSilent));
            EXPECT_FALSE(lines.contains(QStringLiteral("Ch 1: ") + kRightMessage));
            EXPECT_FALSE(faultAt.has_value());
            continue;
        }
        EXPECT_TRUE(view->words.contains(kRightSilent)) << view->words.join(',').toStdString();
        EXPECT_EQ(view->words.last(), QStringLiteral("Online")) << "the side came back";
        EXPECT_EQ(lines.count(QStringLiteral("Ch 1: ") + kRightMessage), 1)
            << lines.join('\n').toStdString();
        EXPECT_EQ(lines.count(QStringLiteral("Ch 1: ") + kBothBack), 1)
            << lines.join('\n').toStdString();
        EXPECT_TRUE(view->message.isEmpty()) << "the report leaves the message bar when it ends";
        EXPECT_EQ(ch.InChild(), 0);
        if (mode == kDeadSideReport) {
            EXPECT_FALSE(faultAt.has_value()) << "reported only: no fault to switch on";
            continue;
        }
        ASSERT_TRUE(faultAt && faultGoneAt);
        const auto deadStep = stepAt("/right.mp3", 1);
        const auto backStep = stepAt("/right.mp3", 2);
        ASSERT_TRUE(deadStep && backStep);
        // A block is 20 ms and the tick that passes it on adds at most 10 ms;
        // the MP3 frames around a step's edge blur it by a frame or two.
        constexpr double kTolerance = 0.15;
        EXPECT_NEAR(*faultAt, *deadStep + settings.SilenceTime, kTolerance);
        EXPECT_NEAR(*faultGoneAt, *backStep + settings.RestoreTime, kTolerance);
        std::printf(
            "dead side: fault %.3f s after the side fell silent (SilenceTime %.1f), "
            "gone %.3f s after it came back (RestoreTime %.1f)\n",
            *faultAt - *deadStep, settings.SilenceTime, *faultGoneAt - *backStep,
            settings.RestoreTime);
    }
}

// Never a dead side: a mono stream, and a stereo stream whose right side is
// quiet (-30 dB) but above SilenceLevel (-36 dB).
TEST_F(DeadSideStreams, AMonoStreamAndAQuietButLiveSideAreNeverADeadSide) {
    server.addMount("/mono.mp3",
                    MountSpec{.channels = 1, .script = {Tone{kHz, kLongTone, kAmplitude}}});
    server.addMount("/quiet.mp3", MountSpec{.script = {Tone{kHz, kLongTone, kAmplitude, 0.03}}});
    settings.DeadSide = kDeadSideSwitch;
    for (const char* mount : {"/mono.mp3", "/quiet.mp3"}) {
        SCOPED_TRACE(mount);
        TfrChannelForm& ch = play(mount);
        ASSERT_TRUE(loop([&] { return ch.Status() == ChannelStatus::Play; }, 8000ms))
            << ch.Message().toStdString();
        // Twice SilenceTime of play.
        const double from = playedSeconds();
        ASSERT_TRUE(
            loop([&] { return playedSeconds() > from + 2 * settings.SilenceTime; }, 10000ms));
        EXPECT_EQ(view->words.last(), QStringLiteral("Online"));
        EXPECT_EQ(ch.DeadSide().Dead(), TDeadSide::None);
        EXPECT_FALSE(faultAt.has_value());
        EXPECT_TRUE(ch.DeadSide().On());
        // The quiet side's level as the detector read it: well above silence.
        if (std::string(mount) == "/quiet.mp3") {
            EXPECT_NEAR(ch.DeadSide().RightLevel(), -30.5, 3.0);
            EXPECT_NEAR(ch.DeadSide().LeftLevel(), -6.0, 1.5);
        }
    }
}

}  // namespace
}  // namespace qvm::test
