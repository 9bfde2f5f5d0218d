// The switching controller over real channels on the scripted engine: silence
// fed through the channels' sample taps makes them report, and the controller
// moves the air.

#include <sys/stat.h>
#include <QFile>
#include <QFileDevice>

#include "core/PlayerHarness.h"

namespace qvm::test {
namespace {

// Values written to config.settings.SwitchMode below: 0 is the subordination mode and 1 the cycle
// mode, as the case names that use them show.
constexpr int kSubordination = 0;
constexpr int kCycle = 1;

using Note = std::pair<std::uint16_t, std::uint16_t>;

// Fixture helpers for the switching tests: shell scripts whose runs leave lines in out.txt, a
// channel's own volume in the scripted engine, and a press that waits until the pressed channel is
// on air.
class PlayerSwitching : public PlayerHarness {
  protected:
    // An executable script that appends `word` and its arguments to out.txt.
    QString script(const QString& name, const QString& word) {
        // The script appends one line, the word followed by every argument, to out.txt. The path
        // is single-quoted so a temporary folder with spaces still works. For example,
        // script("change.sh", "change") run with no arguments adds the line "change".
        dir.write(name, "#!/bin/sh\necho " + word.toUtf8() + " \"$@\" >> '" +
                            dir.file(QStringLiteral("out.txt")).toUtf8() + "'\n");
        // The owner's execute bit makes the file a program the player can run directly; notes.txt
        // in the opener test has no such bit and goes to the desktop opener instead.
        QFile::setPermissions(dir.file(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        return dir.file(name);
    }

    // The lines the scripts wrote, once `count` are there (they run detached).
    QStringList scriptLines(int count) {
        // The scripts run detached, so their lines appear some time after the switch. The loop
        // polls every 20 ms for up to ten seconds. On timeout it returns whatever lines it has, so
        // the caller's comparison fails and shows the actual lines rather than hanging.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QStringList lines;
        while (std::chrono::steady_clock::now() < limit) {
            // The whole file is reread each round. SkipEmptyParts drops the empty piece after the
            // final newline, so the size counts written lines.
            lines = QString::fromUtf8(dir.read(QStringLiteral("out.txt")))
                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (lines.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    // The per-stream volume the engine holds for that channel, which the controller fades; the
    // main volume is separate, as the fading-stop test checks.
    float volumeOf(int i) { return engine.volume(ch(i).Stream()); }

    // Puts channel `index` on air by pressing its play button.
    void press(int index) {
        player->ChannelPressPlayBtn(index);
        // A press only marks the channel as pressed; it takes the air once it plays, so the wait
        // has to come before the check.
        untilPlaying({index});
        // A failed ASSERT here returns only from this helper, not from the calling test.
        ASSERT_EQ(player->OnAirIndex(), index);
    }
};

// The main loop wakes a hundred times a second only while it must: for a
// window someone sees, a studio program it feeds, or a fade whose steps it
// reports. A headless relay otherwise ticks at the idle rate.
TEST_F(PlayerSwitching, MainLoopTicksAtFullRateOnlyWhileSomeoneNeedsIt) {
    addChannels(2);
    start();
    untilPlaying({0});
    struct Case {
        bool shown;
        int peers;
        bool fading;
        int interval;
    };
    // Each case is one reason to run fast: a shown window, a studio peer, or a running fade each
    // give 10, the full rate of a hundred per second. With none of them the timer uses the idle
    // interval of 30.
    const Case cases[] = {
        {true, 0, false, 10}, {false, 0, false, 30}, {false, 1, false, 10}, {false, 0, true, 10}};
    for (const Case& c : cases) {
        view.shown = c.shown;
        studio.peers = c.peers;
        if (c.fading) {
            // The fader starts at 0 and is sent toward 1.0 over 2.0, so a fade is still running at
            // the tick.
            ch(1).Fader().SetValue(0);
            ch(1).Fader().FadeTo(1.0, 2.0);
        }
        tick();
        // The case values are streamed so a failure shows which combination broke.
        EXPECT_EQ(player->Timer().interval(), c.interval)
            << c.shown << " " << c.peers << " " << c.fading;
        // Fading to the current value in zero time ends any fade, so the next case starts without
        // one; shown and peers are overwritten by every case.
        ch(1).Fader().FadeTo(ch(1).Fader().Value(), 0);
    }
}

TEST_F(PlayerSwitching, SubordinationHandsOverOnSilenceAndTakesTheAirBack) {
    addChannels(3);
    // Each script logs its word, so out.txt records the order in which the player ran the change
    // and restore commands.
    config.settings.RunOnChange = script(QStringLiteral("change.sh"), QStringLiteral("change"));
    config.settings.RunOnRestore = script(QStringLiteral("restore.sh"), QStringLiteral("restore"));
    start();
    untilPlaying({0});
    EXPECT_EQ(volumeOf(0), 1.0f);

    // Channel 0's sample taps now get silence, which makes it report and lets the controller move
    // the air to channel 1.
    quiet = {0};
    run(1500);
    ASSERT_EQ(player->OnAirIndex(), 1);
    EXPECT_EQ(statuses(), (std::vector<ChannelStatus>{ChannelStatus::Play, ChannelStatus::Play,
                                                      ChannelStatus::Stop}))
        << "the silent channel keeps running unheard";
    // Channel 0 still plays but at volume 0: it was faded out, not stopped, so it can take the air
    // back.
    EXPECT_EQ(volumeOf(0), 0.0f);
    EXPECT_EQ(volumeOf(1), 1.0f);
    // The window moved to the page of the new channel on air.
    EXPECT_EQ(view.shownPages, std::vector<int>{1});
    EXPECT_EQ(scriptLines(1), QStringList{QStringLiteral("change")});

    // Channel 2 is started by hand as a spare; channel 1's sound returns.
    ch(2).SBLookClick();
    untilPlaying({2});
    quiet.clear();
    run(1000);
    ASSERT_EQ(player->OnAirIndex(), 0);
    EXPECT_EQ(statuses(), (std::vector<ChannelStatus>{ChannelStatus::Play, ChannelStatus::Stop,
                                                      ChannelStatus::Stop}))
        << "every channel after it faded out and stopped";
    EXPECT_EQ(volumeOf(0), 1.0f);
    // This waits for two lines, which checks that change ran before restore.
    EXPECT_EQ(scriptLines(2), (QStringList{QStringLiteral("change"), QStringLiteral("restore")}));
    EXPECT_FALSE(player->SilenceState());
    // A substitute took over, so no silence was declared and the studio program was told nothing.
    EXPECT_TRUE(studio.notes.empty());
}

TEST_F(PlayerSwitching, SubstituteIsChosenByModeOrSilenceIsDeclaredOnce) {
    struct Case {
        const char* name;
        int mode;
        int channels;
        int onAir;
        // The faulty channel is started and made silent off air first, so it is skipped when a
        // substitute is picked.
        int faulty;  // a running channel with its own fault, -1 for none
        int expected;
        // failingAfter is the silent channel's status after the switch. Subordination leaves it
        // playing so it can return. Cycle stops it, except when it is alone and nothing moves.
        ChannelStatus failingAfter;
    };
    // Worked case "the last has none": with 3 channels and channel 2 on air there is no later
    // channel, so the air stays on 2 and silence is declared.
    const Case cases[] = {
        {"subordination: the next channel", kSubordination, 3, 0, -1, 1, ChannelStatus::Play},
        {"subordination: the next healthy one", kSubordination, 3, 0, 1, 2, ChannelStatus::Play},
        {"subordination: the last has none", kSubordination, 3, 2, -1, 2, ChannelStatus::Play},
        {"cycle: wraps to a stopped channel", kCycle, 3, 2, -1, 0, ChannelStatus::Stop},
        {"cycle: skips a faulty one", kCycle, 3, 1, 2, 0, ChannelStatus::Stop},
        {"cycle: alone", kCycle, 1, 0, -1, 0, ChannelStatus::Play},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        addChannels(c.channels);
        config.settings.SwitchMode = c.mode;
        start();
        untilPlaying({0});
        // Channel 0 is already on air after the start, so only other channels are pressed.
        if (c.onAir != 0) {
            press(c.onAir);
        }
        if (c.faulty >= 0) {
            ch(c.faulty).SBLookClick();
            untilPlaying({c.faulty});
            quiet = {c.faulty};
            run(1500);
            // kChildSilence in InChild marks the channel's own fault, reached even though it is
            // off air.
            ASSERT_EQ(ch(c.faulty).InChild(), kChildSilence);
            EXPECT_EQ(player->OnAirIndex(), c.onAir) << "a fault off air changes nothing";
        }
        // insert rather than assignment keeps the faulty channel silent as well.
        quiet.insert(c.onAir);
        run(1500);

        EXPECT_EQ(player->OnAirIndex(), c.expected);
        EXPECT_EQ(ch(c.onAir).Status(), c.failingAfter);
        // With no substitute, silence is declared once: the state, the window and a single
        // kNoteSilence note carrying the on-air index.
        if (c.expected == c.onAir) {
            EXPECT_TRUE(player->SilenceState());
            EXPECT_EQ(view.silenceStates.back(), true);
            EXPECT_EQ(studio.notes,
                      (std::vector<Note>{{kNoteSilence, static_cast<std::uint16_t>(c.onAir)}}));
            // Reporting the same channel again adds no second note.
            player->PlayChild(c.onAir);  // a further fault is not announced again
            EXPECT_EQ(studio.notes.size(), 1u);
            EXPECT_EQ(ch(c.onAir).Fader().Value(), 1.0) << "nothing is faded";
        } else {
            EXPECT_FALSE(player->SilenceState());
            EXPECT_TRUE(studio.notes.empty());
            EXPECT_EQ(ch(c.expected).Status(), ChannelStatus::Play);
            EXPECT_EQ(ch(c.expected).Fader().Value(), 1.0);
            // When the air moves, the old channel is faded to 0 and the substitute is at 1.0.
            EXPECT_EQ(ch(c.onAir).Fader().Value(), 0.0);
        }
    }
}

TEST_F(PlayerSwitching, SilenceEndsWhenTheChannelOnAirRecovers) {
    addChannels(2);
    start();
    untilPlaying({0});
    press(1);
    quiet = {1};
    run(1500);
    ASSERT_TRUE(player->SilenceState());
    quiet.clear();
    run(1000);
    EXPECT_FALSE(player->SilenceState());
    // The first false comes from the start, then true on silence and false on recovery.
    EXPECT_EQ(view.silenceStates, (std::vector<bool>{false, true, false}));
    // Channel 1 is the last channel, so in the default mode it has no substitute. The studio
    // program therefore hears of the silence and then of the channel being online again.
    EXPECT_EQ(studio.notes, (std::vector<Note>{{kNoteSilence, 1}, {kNoteOnline, 1}}));
    EXPECT_EQ(player->OnAirIndex(), 1);
}

// A dead stereo side on the channel on air: chosen for switching, it is
// silence to the controller (a substitute takes the air and hands it back once
// the side has returned, or the studio program hears of silence and of the
// return); reported only, or off, the air stays where it is and the studio
// program hears nothing.
TEST_F(PlayerSwitching, ADeadSideOnAirIsSilenceOnlyWhenChosenForSwitching) {
    struct Case {
        quint8 deadSide;
        int onAir;
        // during is the index on air while the side is dead. It differs from onAir only in the
        // switching case with channel 0, where channel 1 substitutes.
        int during;  // on air while the side is dead
        std::vector<Note> notes;
    };
    const Case cases[] = {
        {kDeadSideSwitch, 0, 1, {}}, {kDeadSideSwitch, 1, 1, {{kNoteSilence, 1}, {kNoteOnline, 1}}},
        {kDeadSideReport, 0, 0, {}}, {kDeadSideReport, 1, 1, {}},
        {kDeadSideOff, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "DeadSide " << int(c.deadSide) << ", on air " << c.onAir);
        fresh();
        addChannels(2);
        config.settings.DeadSide = c.deadSide;
        start();
        untilPlaying({0});
        if (c.onAir != 0) {
            press(c.onAir);
        }
        // Only the right side of the on-air channel is made dead; its left side keeps sounding.
        rightDead = {c.onAir};
        run(1500);
        EXPECT_EQ(player->OnAirIndex(), c.during);
        // Silence is declared exactly in the cases that expect studio notes, which is switching
        // with the last channel on air.
        EXPECT_EQ(player->SilenceState(), !c.notes.empty());
        rightDead.clear();
        run(1000);
        EXPECT_EQ(player->OnAirIndex(), c.onAir) << "the air is back once the side is";
        EXPECT_FALSE(player->SilenceState());
        EXPECT_EQ(studio.notes, c.notes);
    }
}

TEST_F(PlayerSwitching, PressedChannelTakesTheAirOnceItPlaysAndSetsTheRestoreFloor) {
    struct Case {
        const char* name;
        int mode;
        // The floor expected after pressing channel 1 from channel 0: 1 in subordination and 0 in
        // cycle mode.
        int floor;
    };
    for (const Case& c : {Case{"subordination", kSubordination, 1}, Case{"cycle", kCycle, 0}}) {
        SCOPED_TRACE(c.name);
        fresh();
        addChannels(3);
        config.settings.SwitchMode = c.mode;
        start();
        untilPlaying({0});

        player->ChannelPressPlayBtn(1);
        // The press is pending: it is recorded at once, but the air waits for channel 1 to play.
        EXPECT_EQ(player->PressedChannel(), 1);
        EXPECT_EQ(player->RestoreFloor(), c.floor);
        EXPECT_EQ(player->OnAirIndex(), 0) << "nothing changes until it plays";
        EXPECT_EQ(ch(0).Status(), ChannelStatus::Play);
        untilPlaying({1});
        EXPECT_EQ(player->OnAirIndex(), 1);
        // Taking the air clears the pending press and stops the channel that was on air.
        EXPECT_EQ(player->PressedChannel(), -1);
        EXPECT_EQ(ch(0).Status(), ChannelStatus::Stop) << "faded out and stopped";
        EXPECT_EQ(volumeOf(1), 1.0f);

        // Channel 1 started by hand falls silent and recovers: below the floor
        // in subordination, and in cycle mode the channel on air plays.
        ch(0).SBLookClick();
        untilPlaying({0});
        quiet = {0};
        run(1500);
        ASSERT_EQ(ch(0).InChild(), kChildSilence);
        quiet.clear();
        run(1000);
        // Recovery clears the channel's own fault, but the air stays on channel 1.
        EXPECT_EQ(ch(0).InChild(), 0);
        EXPECT_EQ(player->OnAirIndex(), 1);
        EXPECT_EQ(volumeOf(0), 0.0f) << "it stays unheard";

        // Pressing a running channel switches at once.
        player->ChannelPressPlayBtn(0);
        EXPECT_EQ(player->OnAirIndex(), 0);
        EXPECT_EQ(ch(1).Status(), ChannelStatus::Stop);
        EXPECT_EQ(volumeOf(0), 1.0f);
        player->ChannelPressPlayBtn(0);  // the channel on air: nothing
        // Pressing the channel on air leaves nothing pending.
        EXPECT_EQ(player->PressedChannel(), -1);
    }
}

TEST_F(PlayerSwitching, FadingStopRampsTheVolumeThenStopsEverything) {
    addChannels(2);
    // The third channel, added with true, starts playing together with channel 0.
    addChannels(1, true);
    config.settings.FadeOut = 1.0;
    start();
    untilPlaying({0, 2});

    // A fading stop keeps the player playing until the main fader has ramped down over FadeOut
    // seconds.
    player->MainStop(true, false);
    EXPECT_TRUE(player->Playing());
    FakeClock::advanceMs(500);
    player->MainFader()->Tick();
    // Halfway through a 1.0 s fade-out, 500 ms, the position is about 50 of 100.
    EXPECT_NEAR(player->VolumePosition(), 50, 1);
    EXPECT_EQ(player->MainVolume(), player->VolumePosition());
    EXPECT_EQ(volumeOf(0), 1.0f) << "the main volume, not the channel's";
    EXPECT_EQ(engine.mainVolume(), 0.0f);
    // The mixer gets the target 0 and the full one-second ramp in one call, while the player's
    // position follows the clock for display.
    EXPECT_NEAR(engine.mainRampSeconds(), 1.0, 0.05) << "handed to the mixer once, whole";
    EXPECT_TRUE(player->Playing());

    // The total is now 1100 ms, past the 1000 ms fade, so the next tick ends the stop and stops
    // every channel.
    FakeClock::advanceMs(600);
    player->MainFader()->Tick();
    EXPECT_FALSE(player->Playing());
    EXPECT_EQ(player->VolumePosition(), 0);
    EXPECT_EQ(statuses(), (std::vector<ChannelStatus>(3, ChannelStatus::Stop)));
    EXPECT_EQ(player->OnAirIndex(), 0);

    // A start during a fading stop cancels the stop.
    player->MainPlay(true);
    untilPlaying({0});
    player->MainStop(true, true);
    // The second argument true shows up as one close of the progress view.
    EXPECT_EQ(view.progressClosed, 1);
    FakeClock::advanceMs(300);
    player->MainFader()->Tick();
    // Starting again 300 ms into the fade cancels it and restores the full volume at once. Ticking
    // well past the fade's length shows that the stop never completes.
    player->MainPlay(true);
    EXPECT_EQ(player->VolumePosition(), 100);
    FakeClock::advanceMs(2000);
    player->MainFader()->Tick();
    EXPECT_TRUE(player->Playing());
    EXPECT_EQ(ch(0).Status(), ChannelStatus::Play);

    // Without a FadeOut the fading stop ends at once.
    player->configuration().settings.FadeOut = 0;
    player->MainStop(true, false);
    EXPECT_FALSE(player->Playing());
}

TEST_F(PlayerSwitching, StopClearsTheControllerAndTheNextStartBeginsWithTheFirstChannel) {
    addChannels(3);
    start();
    untilPlaying({0});
    // Channel 2 is the last, so its silence below has no substitute and is declared.
    press(2);
    quiet = {2};
    run(1500);
    ASSERT_TRUE(player->SilenceState());
    // A press is left pending so that the stop can be seen to clear it.
    player->ChannelPressPlayBtn(1);
    ASSERT_EQ(player->PressedChannel(), 1);

    player->SBPlayStopClick();
    EXPECT_FALSE(player->Playing());
    EXPECT_EQ(view.playStates.back(), false);
    EXPECT_EQ(statuses(), (std::vector<ChannelStatus>(3, ChannelStatus::Stop)));
    EXPECT_EQ(player->OnAirIndex(), 0);
    EXPECT_EQ(player->PressedChannel(), -1);
    EXPECT_EQ(player->RestoreFloor(), 0);
    EXPECT_FALSE(player->SilenceState());
    EXPECT_EQ(view.silenceStates.back(), false) << "the window stops showing a past silence";
    // The stop adds no kNoteOnline note, so the studio's last word stays the silence.
    EXPECT_EQ(studio.notes, (std::vector<Note>{{kNoteSilence, 2}})) << "the studio is not told";

    quiet.clear();
    player->SBPlayStopClick();
    untilPlaying({0});
    EXPECT_EQ(player->OnAirIndex(), 0);
    // The restart begins with channel 0 and does not bring back channel 2, the channel last on
    // air.
    EXPECT_EQ(ch(2).Status(), ChannelStatus::Stop);
}

TEST_F(PlayerSwitching, RunOnChangeThatIsNoProgramGoesToTheDesktopOpener) {
    // The opener script logs "open" followed by the path it is handed.
    opener = script(QStringLiteral("opener.sh"), QStringLiteral("open"));
    dir.write(QStringLiteral("notes.txt"), "not a program");
    addChannels(2);
    config.settings.RunOnChange = dir.file(QStringLiteral("notes.txt"));
    start();
    untilPlaying({0});
    quiet = {0};
    run(1500);
    ASSERT_EQ(player->OnAirIndex(), 1);
    // The expected line is the word and then the argument, separated by the space from the
    // script's echo.
    EXPECT_EQ(scriptLines(1), QStringList{QStringLiteral("open ") + dir.file("notes.txt")});
}

TEST_F(PlayerSwitching, SettingsChangeRebuildsChannelsWithoutInterruptingTheOthers) {
    addChannels(4);
    // The dialog hook calls whatever edit holds at the time, so each settings click below applies
    // the edit assigned just before it.
    std::function<void(Configuration&)> edit;
    extraHooks.showSettingsDialog = [&] { edit(player->configuration()); };
    start();
    untilPlaying({0});
    for (int i : {1, 3}) {
        ch(i).SBLookClick();
    }
    untilPlaying({1, 3});
    // The stream handles are kept to tell an untouched channel from one whose stream was rebuilt.
    const auto s0 = ch(0).Stream(), s1 = ch(1).Stream(), s3 = ch(3).Stream();

    edit = [](Configuration& c) {
        // An Amp of 60 is checked against CalcAmplifier(6.0), a factor of ten between the setting
        // and the argument.
        c.channels[0]->Amp = 60;
        c.channels[1]->URL = QStringLiteral("http://radio.invalid/moved");
        // Removing the last entry drops channel 3, whose stream s3 must be freed.
        c.channels.removeLast();
    };
    player->SBSettingClick();
    ASSERT_EQ(player->ChannelCount(), 3);
    EXPECT_EQ(view.pages.size(), 3u);
    EXPECT_FALSE(engine.exists(s3)) << "the removed channel freed its stream";
    EXPECT_EQ(ch(0).Stream(), s0) << "a new amplification does not interrupt";
    EXPECT_EQ(ch(0).Status(), ChannelStatus::Play);
    EXPECT_NEAR(ch(0).AmpGain(), TfrChannelForm::CalcAmplifier(6.0), 1e-12);
    EXPECT_EQ(ch(1).Status(), ChannelStatus::Connect) << "a new address restarts";
    EXPECT_FALSE(engine.exists(s1));
    untilPlaying({0, 1});
    // The newest opened stream carries the new address, so the restart used the edited settings.
    const auto opened = engine.opened();
    EXPECT_EQ(opened.back().url, "http://radio.invalid/moved");

    edit = [](Configuration& c) {
        auto always = std::make_shared<ChannelSettings>();
        always->URL = QStringLiteral("http://radio.invalid/always");
        always->Always = true;
        c.channels.append(always);
        auto plain = std::make_shared<ChannelSettings>();
        plain->URL = QStringLiteral("http://radio.invalid/plain");
        c.channels.append(plain);
    };
    player->SBSettingClick();
    ASSERT_EQ(player->ChannelCount(), 5);
    EXPECT_EQ(view.pages.size(), 5u);
    // Of the two appended channels, only the Always one starts by itself, at index 3; the plain
    // one at index 4 stays stopped.
    EXPECT_EQ(statuses()[3], ChannelStatus::Connect) << "a new Always channel starts";
    EXPECT_EQ(statuses()[4], ChannelStatus::Stop);
    EXPECT_EQ(player->OnAirIndex(), 0);
    untilPlaying({0, 1, 3});

    // The channel on air is removed while playing: the first one takes the air.
    press(4);
    // Resizing to three removes channel 4 while it is on air, so the air falls back to channel 0.
    edit = [](Configuration& c) { c.channels.resize(3); };
    player->SBSettingClick();
    untilPlaying({0});
    EXPECT_EQ(player->OnAirIndex(), 0);
    EXPECT_EQ(volumeOf(0), 1.0f);
    EXPECT_TRUE(player->Playing());

    // Stopped, every channel removed and one added again: it can be started.
    player->SBPlayStopClick();
    edit = [](Configuration& c) { c.channels.clear(); };
    player->SBSettingClick();
    // With no channels, the on-air index is -1. Adding one channel later must still let the player
    // start.
    EXPECT_EQ(player->OnAirIndex(), -1);
    EXPECT_TRUE(view.pages.empty());
    edit = [](Configuration& c) {
        auto one = std::make_shared<ChannelSettings>();
        one->URL = QStringLiteral("http://radio.invalid/again");
        c.channels.append(one);
    };
    player->SBSettingClick();
    player->SBPlayStopClick();
    EXPECT_TRUE(player->Playing());
    untilPlaying({0});
}

// A termination signal while the settings dialog is open: the dialog closes
// without applying, the player shuts down, and nothing starts channels again
// when the dialog's call returns.
TEST_F(PlayerSwitching, ShutdownWhileTheSettingsDialogIsOpenClosesItAndRestartsNothing) {
    addChannels(2);
    bool dialogClosed = false;
    extraHooks.showSettingsDialog = [&] {
        // The hook edits the settings and asks for shutdown from inside the dialog, as a
        // termination signal would.
        player->configuration().channels[1]->URL = QStringLiteral("http://radio.invalid/new");
        player->WMSystem_Shutdown_Query();
    };
    extraHooks.closeSettingsDialog = [&] { dialogClosed = true; };
    start();
    untilPlaying({0});
    // The count is recorded before the click; an unchanged count afterwards shows that no settings
    // were re-applied.
    const int translations = view.languageChanges;
    player->SBSettingClick();
    EXPECT_TRUE(dialogClosed);
    EXPECT_EQ(view.languageChanges, translations) << "nothing is re-applied after the dialog";
    EXPECT_TRUE(player->Closed());
    EXPECT_EQ(player->ChannelCount(), 0) << "no channel page rebuilt after the shutdown";
    EXPECT_FALSE(player->Playing());
}

TEST_F(PlayerSwitching, OnAirIndexPastTheEndIsTolerated) {
    addChannels(2);
    start();
    untilPlaying({0});
    // Moving the slider sets the main volume without a ramp: 60 becomes 0.6 in the mixer.
    player->OnVolumeMoved(60);
    EXPECT_EQ(player->MainVolume(), 60);
    EXPECT_NEAR(engine.mainVolume(), 0.6f, 1e-6);
    EXPECT_EQ(engine.mainRampSeconds(), 0.0) << "a hand on the slider is heard at once";

    // Only two channels exist, so index 5 is past the end; every call below must tolerate it.
    player->SetOnAirIndex(5);
    player->OnVolumeMoved(30);
    player->PlayChild(5);
    player->StopChild(5);
    player->ChannelPressPlayBtn(5);
    player->OnPlayChannel(5);
    player->ChangeActiveChannel();
    tick();
    // The slider still works with an out-of-range index on air.
    EXPECT_EQ(player->MainVolume(), 30);
    EXPECT_EQ(view.left, -90);
    // The press of channel 5 is not recorded as pending.
    EXPECT_EQ(player->PressedChannel(), -1);
    player->MainStop(false, false);
    player->SetOnAirIndex(5);
    // Stopped, with the on-air index past the end, a start does not begin playing.
    player->MainPlay(true);
    EXPECT_FALSE(player->Playing());
}

}  // namespace
}  // namespace qvm::test
