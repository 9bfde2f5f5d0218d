// A dead stereo side and silence of the whole signal sharing the channel's
// silence bit, on the scripted engine with fake time.

#include <gtest/gtest.h>

#include <vector>

#include "channel/ChannelHarness.h"

namespace qvm::test {
namespace {

class ChannelDeadSide : public ChannelHarness {
  protected:
    ChannelDeadSide() {
        settings.SilenceTime = 1;
        settings.RestoreTime = 0.5;
        settings.DeadSide = kDeadSideSwitch;
    }

    // 20 ms blocks (44.1 kHz stereo) with `left` and `right` on every frame.
    void feed(TfrChannelForm& ch, std::int16_t left, std::int16_t right, int ms) {
        for (int t = 0; t < ms; t += 20) {
            std::vector<std::int16_t> block(1764);
            for (std::size_t i = 0; i < block.size(); i += 2) {
                block[i] = left;
                block[i + 1] = right;
            }
            engine.feedDsp(ch.Stream(), block);
            run(20);
        }
    }

    static constexpr std::int16_t kLoud = 8000;
    const QString rightLine =
        QStringLiteral("Ch 1: The right side of the stereo programme is silent");
    const QString backLine = QStringLiteral("Ch 1: Both sides of the stereo programme play again");
};

// The bit stands while either lasts: the whole signal falling silent during a
// dead side changes nothing for the controller, and its sound returning on the
// live side alone does not clear the bit; the dead side's return does.
TEST_F(ChannelDeadSide, SilenceBitStandsWhileEitherSilenceOrTheDeadSideLasts) {
    TfrChannelForm& ch = make();
    startPlaying(ch);
    events.clear();
    feed(ch, kLoud, 0, 1200);
    EXPECT_EQ(events, (std::vector<ChannelEvent>{{"PlayChild", 0, kChildSilence}}));
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Right silent"));
    EXPECT_EQ(views[0]->message,
              QStringLiteral("The right side of the stereo programme is silent"));

    feed(ch, 0, 0, 1500);  // silence of both sides: detected, shown, no new event
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Silence"));
    feed(ch, kLoud, 0, 1000);  // the live side back: silence ends, the dead side stays
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Right silent"));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(ch.InChild(), kChildSilence);

    feed(ch, kLoud, kLoud, 700);
    EXPECT_EQ(events,
              (std::vector<ChannelEvent>{{"PlayChild", 0, kChildSilence}, {"StopChild", 0, 0}}));
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Online"));
    EXPECT_TRUE(views[0]->message.isEmpty());
    const QStringList lines = logLines();
    EXPECT_EQ(lines.count(rightLine), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count(backLine), 1) << lines.join('\n').toStdString();
}

// The setting changed in the dialog while a side is reported: to report only
// takes the fault back, to switching gives it, off ends the report.
TEST_F(ChannelDeadSide, AChangedSettingTakesEffectOnTheReportAtOnce) {
    settings.DeadSide = kDeadSideReport;
    TfrChannelForm& ch = make();
    startPlaying(ch);
    events.clear();
    feed(ch, 0, kLoud, 1200);
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Left silent"));
    EXPECT_TRUE(events.empty()) << "reported only";

    settings.DeadSide = kDeadSideSwitch;
    feed(ch, 0, kLoud, 20);
    EXPECT_EQ(events, (std::vector<ChannelEvent>{{"PlayChild", 0, kChildSilence}}));
    settings.DeadSide = kDeadSideReport;
    feed(ch, 0, kLoud, 20);
    EXPECT_EQ(events,
              (std::vector<ChannelEvent>{{"PlayChild", 0, kChildSilence}, {"StopChild", 0, 0}}));
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Left silent"));

    settings.DeadSide = kDeadSideOff;
    feed(ch, 0, kLoud, 1200);
    EXPECT_EQ(views[0]->statusWord, QStringLiteral("Online"));
    EXPECT_FALSE(ch.DeadSide().On());
    EXPECT_EQ(events.size(), 2u);
}

// Taken off air by the controller (not Always) or stopped, the channel keeps
// no fault of a dead side, and no event says so. Put on air by the user, it
// watches afresh: the old report leaves the message bar, and a side still dead
// is reported again after SilenceTime.
TEST_F(ChannelDeadSide, StopByFaderStopAndInitStatusClearItWithoutAnEvent) {
    enum class Action { StopByFader, Stop, InitStatus };
    for (const Action action : {Action::StopByFader, Action::Stop, Action::InitStatus}) {
        SCOPED_TRACE(static_cast<int>(action));
        channels.clear();
        views.clear();
        TfrChannelForm& ch = make();
        startPlaying(ch);
        feed(ch, kLoud, 0, 1200);
        ASSERT_EQ(ch.InChild(), kChildSilence);
        events.clear();
        switch (action) {
            case Action::StopByFader:
                // Looked at while its fade runs, before the fade's end stops it.
                settings.ChFadeOut = 2.0;
                ch.Fader().SetValue(1.0);
                ch.StopByFader();
                ASSERT_EQ(ch.Status(), ChannelStatus::Play);
                break;
            case Action::Stop:
                ch.Stop();
                break;
            case Action::InitStatus:
                ch.Init_Status();
                break;
        }
        EXPECT_EQ(ch.InChild(), 0);
        EXPECT_EQ(ch.DeadSide().Dead(), TDeadSide::None);
        EXPECT_EQ(ch.DeadSide().On(), action == Action::InitStatus);
        feed(ch, kLoud, 0, 500);
        EXPECT_EQ(ch.InChild(), 0);
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(views[0]->message.isEmpty()) << views[0]->message.toStdString();
    }
    // The channel put on air again reports the side still dead, and logs it anew.
    TfrChannelForm& ch = *channels.back();
    feed(ch, kLoud, 0, 600);
    EXPECT_EQ(events, (std::vector<ChannelEvent>{{"PlayChild", 0, kChildSilence}}));
    EXPECT_EQ(logLines().count(rightLine), 4) << "once per channel, twice for the last";
}

}  // namespace
}  // namespace qvm::test
