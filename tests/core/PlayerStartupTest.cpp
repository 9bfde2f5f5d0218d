// Start-up order, the timer hand-over, the main loop and shutdown of the player.

#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QtEndian>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/DeviceStartup.h"
#include "core/PlayerHarness.h"
#include "core/TerminationSignals.h"

namespace qvm::test {
namespace {

using Handler = Player::TimerHandler;

class PlayerStartup : public PlayerHarness {};

// Records what start-up asked of the plug-in host, in order.
struct RecordingDsp final : IDspHost {
    QStringList calls;
    void InitPlugins() override { calls << QStringLiteral("Init"); }
    bool LoadPlugin(const QString& folder, const QString& file) override {
        calls << QStringLiteral("Load ") + folder + file;
        return true;
    }
    void ScanPlugins(const QString&) override {}
    QStringList FoundPlugins() const override { return {}; }
    void UnloadPlugin(int) override {}
    void ConfigPlugin(int) override {}
    QList<LoadedPluginInfo> LoadedPlugins() const override { return {}; }
    void FreePlugins() override { calls << QStringLiteral("Free"); }
    DspChain Chain() override {
        calls << QStringLiteral("Chain");
        // A non-empty no-op chain, so the player's dspChain tests as set.
        return [](std::int16_t*, std::uint32_t, std::uint32_t, std::uint32_t) {};
    }
};

// Qt's own texts are in the language before anything can show them, and the
// caption names the application and the tray icon; the window itself is
// translated last.
TEST_F(PlayerStartup, SkinTextsAndTitleComeFirstAndTheWindowIsTranslatedLast) {
    addChannels(1);
    start();
    ASSERT_TRUE(created);
    EXPECT_EQ(view.calls, (QStringList{"translateSkinTexts", "applyTitle", "Language_Change"}));
}

TEST_F(PlayerStartup, DeviceAndSourceModeDecideWhatRunsAfterStartUp) {
    struct Case {
        const char* name;
        bool devicePresent;
        int sourceMode;
        Handler handler;
        int interval;
        bool playing;
        int onAir;
        int volume;  // track bar
        std::vector<std::pair<std::uint16_t, std::uint16_t>> notes;
    };
    // With the device present, channel 0 goes on air. Autoplay sets the track bar to the Volume of
    // 80; modes 0 and 2 set it to 0, and only mode 2 sends DeviceReady. A missing device leaves
    // the timer polling in WaitDevice, nothing on air and no note, since Wait is 0.
    const Case cases[] = {
        {"autoplay", true, 1, Handler::NuclearWork, 10, true, 0, 80, {}},
        {"no autoplay: volume 0", true, 0, Handler::NuclearWork, 10, false, 0, 0, {}},
        {"interactive", true, 2, Handler::NuclearWork, 10, false, 0, 0, {{kNoteDeviceReady, 0}}},
        {"device missing", false, 1, Handler::WaitDevice, 10, false, -1, 80, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        addChannels(2);
        config.settings.SourceMode = c.sourceMode;
        config.settings.Volume = 80;
        // "Other" never matches the configured "Null output", so that row stays in the device
        // wait.
        engine.setDevices(c.devicePresent ? std::vector<std::string>{"Null output"}
                                          : std::vector<std::string>{"Other"});
        start();
        ASSERT_TRUE(created);
        EXPECT_EQ(player->Handler(), c.handler);
        EXPECT_EQ(player->Timer().interval(), c.interval);
        EXPECT_TRUE(player->Timer().isActive());
        EXPECT_EQ(player->Playing(), c.playing);
        EXPECT_EQ(player->OnAirIndex(), c.onAir);
        EXPECT_EQ(player->VolumePosition(), c.volume);
        EXPECT_EQ(player->MainVolume(), c.volume);
        EXPECT_EQ(player->MainFader()->Value(), 80) << "the main fader keeps the Volume setting";
        EXPECT_EQ(studio.notes, c.notes);
        // Autoplay has only begun connecting channel 0 when start() returns; channel 1 never
        // starts.
        EXPECT_EQ(ch(0).Status(), c.playing ? ChannelStatus::Connect : ChannelStatus::Stop);
        EXPECT_EQ(ch(1).Status(), ChannelStatus::Stop);
    }
}

TEST_F(PlayerStartup, DeviceWaitPollsEvery250MsAndHandsTheTimerToTheMainLoop) {
    addChannels(1);
    config.settings.SourceMode = 3;
    config.settings.Wait = 1;
    engine.setDevices({"Other"});
    start();
    ASSERT_EQ(player->Handler(), Handler::WaitDevice);
    EXPECT_EQ(player->Timer().interval(), 10) << "the first poll comes after 10 ms";
    // After the first poll, the interval is raised to 250 ms.
    player->TimerTick();
    EXPECT_EQ(player->Timer().interval(), 250);
    EXPECT_TRUE(studio.notes.empty());

    // 1001 ms passes the 1 s Wait; the two polls send one timeout note.
    FakeClock::advanceMs(1001);
    player->TimerTick();
    player->TimerTick();
    EXPECT_EQ(studio.notes, (decltype(studio.notes){{kNoteDeviceTimeout, 0}}))
        << "told once when Wait has passed";

    // The name matches without regard to case at list index 1, so the engine opens device 2 and
    // the timer is handed to NuclearWork at 10 ms.
    engine.setDevices({"Other", "NULL OUTPUT"});
    player->TimerTick();
    EXPECT_EQ(player->Handler(), Handler::NuclearWork);
    EXPECT_EQ(player->Timer().interval(), 10);
    EXPECT_EQ(engine.initDevice(), 2);
    EXPECT_EQ(view.deviceText, QStringLiteral("Null output (48000)"));
    EXPECT_TRUE(player->Playing()) << "autoplay once the device is there";
    EXPECT_EQ(studio.notes.back(), (std::pair<std::uint16_t, std::uint16_t>{kNoteDeviceReady, 0}));
    // This first tick after the hand-over runs the main loop. The harness tick then waits out the
    // connect, leaving channel 0 buffering on the one opened stream.
    player->TimerTick();  // now the main loop: the channel connects
    tick();
    EXPECT_EQ(ch(0).Status(), ChannelStatus::Buffer);
    EXPECT_EQ(engine.opened().size(), 1u);
}

TEST_F(PlayerStartup, DeviceThatCannotBeOpenedLeavesTheTimerIdle) {
    addChannels(1);
    // With both rates refused, the device stays closed, no handler is set and the timer stops.
    engine.refuseRate(48000);
    engine.refuseRate(44100);
    start();
    ASSERT_TRUE(created);
    EXPECT_EQ(player->Handler(), Handler::None);
    EXPECT_FALSE(player->Timer().isActive());
    EXPECT_EQ(view.deviceText, QStringLiteral("Error initialyze device Null output"));
    EXPECT_FALSE(player->Playing());
}

TEST_F(PlayerStartup, WrongLibraryVersionShowsTheErrorAndEndsTheProgram) {
    addChannels(1);
    // FormCreate fails, the error goes to a box, quit is asked with code 1 and the timer is never
    // started.
    engine.setVersionMismatch("libavcodec");
    start();
    EXPECT_FALSE(created);
    EXPECT_EQ(view.presenter.errors,
              QStringList{QStringLiteral("An incorrect version of libavcodec was loaded")});
    EXPECT_EQ(quits, std::vector<int>{1});
    EXPECT_FALSE(player->Timer().isActive());
}

TEST_F(PlayerStartup, SettingsReachTheirPlacesInStartUpOrder) {
    RecordingDsp dsp;
    std::vector<int> httpPorts;
    extraHooks.dspHost = &dsp;
    extraHooks.activateHttpServer = [&](int port) { httpPorts.push_back(port); };
    addChannels(1);
    addChannels(1, true);
    config.settings.SourceMode = 2;
    config.settings.Delay = 700;
    config.settings.HTTPPort = 8123;
    // Hide sets hide-to-tray and minimises to the tray once during start-up.
    config.settings.Hide = true;
    config.settings.Log = true;
    config.pluginPath = dir.path();
    config.pluginFiles = QStringList{QStringLiteral("dsp_a.so"), QStringLiteral("dsp_b.so")};
    start();
    EXPECT_EQ(
        dsp.calls,
        (QStringList{QStringLiteral("Init"), QStringLiteral("Load ") + dir.path() + "dsp_a.so",
                     QStringLiteral("Load ") + dir.path() + "dsp_b.so", QStringLiteral("Chain")}));
    EXPECT_TRUE(static_cast<bool>(player->context().dspChain));
    EXPECT_EQ(player->SendDelay(), 700);
    EXPECT_EQ(httpPorts, std::vector<int>{8123});
    EXPECT_TRUE(view.hideToTray);
    EXPECT_EQ(view.minimized, 1);
    EXPECT_EQ(view.languageChanges, 1);
    EXPECT_TRUE(view.interactive);
    EXPECT_EQ(view.silenceStates, std::vector<bool>{false}) << "\"Online\" at start";
    EXPECT_EQ(view.pages.size(), 2u);
    // Mode 2 does not autoplay, yet the Always channel starts connecting, and no channel is left
    // pending.
    EXPECT_EQ(statuses(), (std::vector<ChannelStatus>{ChannelStatus::Stop, ChannelStatus::Connect}))
        << "an Always channel is asked to play at once";
    EXPECT_EQ(player->PendingChannel(), -1);

    player.reset();
    // Destroying the player frees the plug-ins last.
    EXPECT_EQ(dsp.calls.back(), QStringLiteral("Free"));
}

TEST_F(PlayerStartup, NoChannelShowsNoLevelAndNoSource) {
    start();
    EXPECT_EQ(player->OnAirIndex(), -1);
    for (int i = 0; i < 3; ++i) {
        tick();
        // With no channel, both meters show -90 on every tick and the source label stays hidden.
        EXPECT_EQ(view.left, -90);
        EXPECT_EQ(view.right, -90);
        EXPECT_FALSE(view.sourceVisible);
    }
    player->MainPlay(true);
    // Play has no channel to start, so the player stays stopped.
    EXPECT_FALSE(player->Playing());
}

TEST_F(PlayerStartup, MainLoopFeedsLevelsSourceAndTitleFromTheChannelOnAir) {
    addChannels(2);
    start();
    untilPlaying({0});
    tick();
    EXPECT_TRUE(view.sourceVisible);
    EXPECT_EQ(view.sourceText, QStringLiteral("On air: channel 1"));
    // The low 16 bits hold the left level and the high 16 bits the right. 32768 reads as 0 dB, and
    // 16384 as 20·log10(0.5) ≈ -6.0206 dB.
    engine.setLevel(ch(0).Stream(), (16384u << 16) | 32768u);
    tick();
    EXPECT_NEAR(view.left, 0.0, 1e-9);
    EXPECT_NEAR(view.right, -6.0206, 1e-3);

    // A title change goes to the studio program once and shows as sent.
    studio.data.clear();
    // The title ends at the closing quote, so the semicolon inside it is kept.
    engine.setMeta(ch(0).Stream(), "StreamTitle='Song; A';");
    tick();
    // Two ticks after the change, the title has been sent only once, and the changed flag is
    // cleared.
    tick();
    const auto titles = studio.dataOf(kTitleDataKind);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], BuildTitleData(QStringLiteral("Song; A")));
    EXPECT_EQ(view.sentTitle, ch(0).Title());
    EXPECT_FALSE(ch(0).TitleChanged());

    // A failed send leaves the label as it was.
    studio.failSends = true;
    ch(0).setTitleChanged(true);
    view.sentTitle = QStringLiteral("unchanged");
    tick();
    EXPECT_EQ(view.sentTitle, QStringLiteral("unchanged"));

    // After a stop the first channel is the one on air again: its (absent)
    // level is shown, and the source label is hidden.
    player->MainStop(false, false);
    tick();
    EXPECT_FALSE(view.sourceVisible);
    EXPECT_EQ(view.left, -100);
}

TEST_F(PlayerStartup, MainQueueIsDrainedEveryTickAndSentOnlyInInteractiveMode) {
    // Only mode 3, which has the 2 bit set, sends PCM to the studio; mode 1 drains the queue and
    // sends nothing.
    for (const int sourceMode : {1, 3}) {
        SCOPED_TRACE(sourceMode);
        fresh();
        addChannels(1);
        config.settings.SourceMode = sourceMode;
        start();
        untilPlaying({0});
        studio.data.clear();
        run(200);
        const auto blocks = studio.dataOf(kPcmDataKind);
        if (sourceMode & 2) {
            // run(200) makes 20 ticks and feeds 10 blocks; at least 9 must have been sent.
            ASSERT_GE(blocks.size(), 9u);
            const QByteArray& b = blocks.back();
            // Header layout: a little-endian 44100 at byte 0, 2 channels at byte 4, 16 bits at
            // byte 5 and the left level as a double at byte 6. For 8000 that is
            // 20·log10(8000/32768) ≈ -12.25 dB. The payload is 1764 samples of 2 bytes each.
            ASSERT_EQ(b.size(), kPcmHeaderBytes + 1764 * 2);
            EXPECT_EQ(qFromLittleEndian<qint32>(b.constData()), 44100);
            EXPECT_EQ(b[4], 2);
            EXPECT_EQ(b[5], 16);
            double left = 0;
            std::memcpy(&left, b.constData() + 6, 8);
            EXPECT_NEAR(left, 20 * std::log10(8000 / 32768.0), 1e-9);
        } else {
            EXPECT_TRUE(blocks.empty());
        }
        int slot = 0;
        EXPECT_EQ(player->context().mainQueue.Pop(INT64_MAX, &slot), nullptr)
            << "nothing is left behind";
    }
}

// The engine's counters reach the player within a tenth of a second; late
// device periods are logged once a minute, and only when there were any.
TEST_F(PlayerStartup, LateDevicePeriodsAreCountedAndLoggedOnceAMinute) {
    config.settings.Log = true;
    addChannels(1);
    start();
    untilPlaying({0});
    const QString late = keys::msg::LatePeriods.englishText();
    engine.setLatePeriods(3);
    engine.setStats(ch(0).Stream(), {.stalls = 2});
    // 110 ms is 11 ticks, enough for the engine's counters to reach Health.
    run(110);
    EXPECT_EQ(player->Health().latePeriods, 3u);
    EXPECT_EQ(player->Health().stalls, 2u);
    // A minute later, the log carries the 3 late periods once. The next minute adds none and logs
    // nothing. A total of 5 then logs only the 2 new ones.
    run(61000);
    EXPECT_EQ(logText().count(late + QStringLiteral(" 3")), 1) << logText().toStdString();
    run(61000);
    EXPECT_EQ(logText().count(late), 1) << "nothing late in the next minute";
    engine.setLatePeriods(5);
    run(61000);
    EXPECT_EQ(logText().count(late + QStringLiteral(" 2")), 1) << logText().toStdString();

    // The run's sum when the player closes; the fake clock ticks every 10 ms.
    player->FormClose();
    // The shutdown line sums the whole run: 5 late periods, not the last minute's 2.
    EXPECT_TRUE(
        logText().contains(QStringLiteral("Shutdown: 5 late periods, 2 stalls, 0 device losses, 0 "
                                          "connections restored unheard; main loop ticks at "
                                          "most 10 ms apart")))
        << logText().toStdString();
}

// A sound device lost while playing is shown where the device is shown and
// logged within a tenth of a second of the engine's notice; so is its return.
TEST_F(PlayerStartup, LostDeviceIsShownAndLoggedAndSoIsItsReturn) {
    config.settings.Log = true;
    addChannels(1);
    start();
    untilPlaying({0});
    ASSERT_EQ(view.deviceText, QStringLiteral("Null output (48000)"));
    const QString lost = keys::msg::DeviceLost.englishText();
    const QString back = keys::msg::DeviceBack.englishText();
    // The loss shows in the device text and the log within 11 ticks; the return restores the rate
    // text and counts one loss.
    engine.setDeviceLost(true);
    run(110);
    EXPECT_EQ(view.deviceText, QStringLiteral("Null output (%1)").arg(lost));
    EXPECT_TRUE(logText().contains(QStringLiteral("Null output: ") + lost));
    EXPECT_TRUE(player->Health().deviceLost);
    engine.setDeviceLost(false);
    run(110);
    EXPECT_EQ(view.deviceText, QStringLiteral("Null output (48000)"));
    EXPECT_TRUE(logText().contains(QStringLiteral("Null output: ") + back));
    EXPECT_EQ(player->Health().deviceLosses, 1u);
    EXPECT_EQ(ch(0).Status(), ChannelStatus::Play) << "the channels play on meanwhile";
}

// A hand-edited file that skips channel numbers: the channels after a gap
// play under their new numbers with their own values, and the station is told
// in the log at once and in a box once the player runs, so that start-up (and
// with it the air) never waits for someone to close it. A long list of moves
// is cut short.
TEST_F(PlayerStartup, AGapInTheChannelNumbersIsClosedAndTold) {
    const QByteArray setting =
        "[Setting]\nDevice=Null output\nSourceMode=1\nLog=1\nWait=0\nFadeIn=0\nChFadeIn=0\n";
    const QString told = keys::dialog::ChannelGap.englishText();

    // URL1 and URL3 with nothing between: channel 3 becomes channel 2 and keeps its Always and Amp
    // values.
    iniText = setting +
              "[Channels]\nURL1=http://radio.invalid/1\n"
              "URL3=http://radio.invalid/3\nAlways3=1\nAmp3=-20\n";
    start();
    ASSERT_TRUE(created);
    ASSERT_EQ(player->ChannelCount(), 2);
    const ChannelSettings& moved = *player->configuration().channels[1];
    EXPECT_EQ(moved.URL, QStringLiteral("http://radio.invalid/3"));
    EXPECT_TRUE(moved.Always);
    EXPECT_EQ(moved.Amp, -20);
    EXPECT_TRUE(
        logText().contains(told + QLatin1Char(' ') + iniPath() + QStringLiteral(": URL3 → 2\n")))
        << logText().toStdString();
    // No box is shown during start-up; processing events afterwards shows it once, listing the
    // file and the move.
    EXPECT_TRUE(view.presenter.errors.isEmpty()) << "shown while starting";
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(view.presenter.errors,
              QStringList{told + QLatin1Char('\n') + iniPath() + QStringLiteral("\nURL3 → 2")});
    untilPlaying({0, 1});

    fresh();
    // URL2 to URL11 give 10 channels, each moved down by one. The box lists eight moves and ends
    // with "…".
    QByteArray channels = "[Channels]\n";
    for (int n = 2; n <= 11; ++n) {
        channels +=
            "URL" + QByteArray::number(n) + "=http://radio.invalid/" + QByteArray::number(n) + "\n";
    }
    iniText = setting + channels;
    start();
    ASSERT_EQ(player->ChannelCount(), 10);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(view.presenter.errors.size(), 1);
    EXPECT_TRUE(view.presenter.errors[0].endsWith(
        QStringLiteral("\nURL2 → 1, URL3 → 2, URL4 → 3, URL5 → 4, URL6 → 5, URL7 → 6, URL8 → 7, "
                       "URL9 → 8, …")))
        << view.presenter.errors[0].toStdString();
}

TEST_F(PlayerStartup, RequestFieldsAreCarriedOutByTheNextTickStopBeforePlay) {
    addChannels(3);
    start();
    untilPlaying({0});

    // From another thread, as the HTTP server does.
    std::thread http([this] {
        // Requests from another thread only set fields. The next tick carries them out, stop
        // before play; channel 7 is outside the three channels and is dropped.
        player->RequestStop();
        player->RequestPlay();
        player->RequestChannel(7);
    });
    http.join();
    EXPECT_TRUE(player->Playing()) << "nothing happens before the tick";
    const auto streamBefore = ch(0).Stream();
    tick();
    EXPECT_TRUE(player->Playing());
    // A new stream handle shows that channel 0 was stopped and started again, not left playing.
    EXPECT_NE(ch(0).Stream(), streamBefore) << "stopped, then started again";
    EXPECT_EQ(player->OnAirIndex(), 0);
    EXPECT_EQ(player->PendingChannel(), -1) << "an index outside the list is dropped";
    EXPECT_FALSE(player->PendingStop() || player->PendingPlay());

    untilPlaying({0});
    // Asking for channel 2 marks it pressed at once; it goes on air once it plays.
    std::thread([this] { player->RequestChannel(2); }).join();
    tick();
    EXPECT_EQ(player->PressedChannel(), 2);
    untilPlaying({2});
    EXPECT_EQ(player->OnAirIndex(), 2);
}

TEST_F(PlayerStartup, ShutdownAsksOnlyWhilePlayingAndStopsEverything) {
    struct Case {
        const char* name;
        bool playing;
        bool sessionEnd;
        MessageAnswer answer;
        bool asked;
        bool closed;
    };
    // A stopped player closes without asking. A playing one asks, and stays open on No. Session
    // end closes without asking whatever the answer.
    const Case cases[] = {
        {"stopped", false, false, MessageAnswer::No, false, true},
        {"playing, no", true, false, MessageAnswer::No, true, false},
        {"playing, yes", true, false, MessageAnswer::Yes, true, true},
        {"session end", true, true, MessageAnswer::No, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        addChannels(2);
        addChannels(1, true);
        // Mode 0 does not autoplay, but the Always channel 2 plays in every row.
        config.settings.SourceMode = c.playing ? 1 : 0;
        start();
        if (c.playing) {
            untilPlaying({0, 2});
        } else {
            untilPlaying({2});
        }
        view.presenter.answer = c.answer;

        bool closed = false;
        if (c.sessionEnd) {
            player->WMSystem_Shutdown_Query();
            closed = player->Closed();
        } else {
            closed = player->FormClose();
        }
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(view.presenter.questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(view.presenter.questions[0],
                      QStringLiteral("Stop playing and exit the program?"));
        }
        if (!c.closed) {
            EXPECT_TRUE(player->Playing());
            EXPECT_TRUE(player->Timer().isActive());
            EXPECT_EQ(ch(0).Status(), ChannelStatus::Play);
            EXPECT_TRUE(quits.empty());
            continue;
        }
        EXPECT_EQ(player->ChannelCount(), 0);
        EXPECT_FALSE(player->Timer().isActive());
        EXPECT_TRUE(studio.destroyed);
        EXPECT_EQ(studio.notes.back(),
                  (std::pair<std::uint16_t, std::uint16_t>{kLinkControl, kControlGoodbye}));
        EXPECT_FALSE(engine.calls("Free").empty());
        for (const auto& call : engine.calls("Play")) {
            EXPECT_FALSE(engine.exists(call.stream)) << "every stream was freed";
        }
        EXPECT_EQ(quits, std::vector<int>{0});
        if (c.playing) {
            // Three channels give stop-progress steps of 0, 33, 66 and 100, then the progress box
            // is closed once.
            EXPECT_EQ(view.progress, (std::vector<int>{0, 33, 66, 100}));
            EXPECT_EQ(view.progressClosed, 1);
        } else {
            EXPECT_TRUE(view.progress.empty());
        }
        // A second close still reports closed and asks for no second quit; a later tick does
        // nothing.
        EXPECT_TRUE(player->FormClose()) << "closing again is harmless";
        EXPECT_EQ(quits.size(), 1u);
        tick();  // a late timer event does nothing
    }
}

TEST_F(PlayerStartup, TerminationSignalClosesWithoutAsking) {
    catchTermination = true;
    addChannels(2);
    start();
    untilPlaying({0});
    ASSERT_TRUE(player->Playing());
    view.presenter.answer = MessageAnswer::No;  // would keep it open, were it asked

    // The SIGTERM reaches the player through the event loop. It closes without the No answer being
    // asked for and quits with 0.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (quits.empty() && std::chrono::steady_clock::now() < limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(quits, std::vector<int>{0});
    // A second request finds it closed.
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < settle) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(quits, std::vector<int>{0});
    EXPECT_TRUE(view.presenter.questions.isEmpty());
    EXPECT_TRUE(player->Closed());
    // Once closed by a signal, the player no longer confirms an exit.
    EXPECT_FALSE(player->ConfirmExit());
    EXPECT_EQ(player->ChannelCount(), 0);
    for (const auto& call : engine.calls("Play")) {
        EXPECT_FALSE(engine.exists(call.stream)) << "every stream was freed";
    }
}

}  // namespace
}  // namespace qvm::test
