// The notification-area icon's state, which the offscreen platform (no
// notification area) cannot show through the window.
#include "ui/TrayState.h"

#include <gtest/gtest.h>

namespace qvm {
namespace {

TEST(TrayState, TheIconTurnsOnlyWhilePlayingInTheNotificationAreaFromItsFirstFrame) {
    enum class Do { Play, Stop, HideToTray, Minimize, MinimizeWithoutTray, Restore, Step };
    const struct {
        Do action;
        bool shown;
        bool animated;
        int frame;
    } steps[] = {
        {Do::Play, false, false, 0},
        {Do::Step, false, false, 0},      // nobody sees a turning icon on the task bar
        {Do::Minimize, false, false, 0},  // not asked to hide
        {Do::HideToTray, false, false, 0},
        {Do::MinimizeWithoutTray, false, false, 0},  // no way back from hiding
        {Do::Minimize, true, true, 0},
        {Do::Step, true, true, 1},
        {Do::Step, true, true, 2},
        {Do::Step, true, true, 3},
        {Do::Step, true, true, 1},  // the still frame is no part of the turn
        {Do::Stop, true, false, 0},
        {Do::Step, true, false, 0},
        {Do::Play, true, true, 0},
        {Do::Step, true, true, 1},
        {Do::Restore, false, false, 0},
        {Do::Step, false, false, 0},
        {Do::Minimize, true, true, 0},
    };
    TrayState tray(4);
    int row = 0;
    for (const auto& s : steps) {
        switch (s.action) {
            case Do::Play:
                tray.setPlaying(true);
                break;
            case Do::Stop:
                tray.setPlaying(false);
                break;
            case Do::HideToTray:
                tray.setHideToTray(true);
                break;
            case Do::Minimize:
                EXPECT_EQ(tray.minimize(true), s.shown) << row;
                break;
            case Do::MinimizeWithoutTray:
                EXPECT_EQ(tray.minimize(false), s.shown) << row;
                break;
            case Do::Restore:
                tray.restore();
                break;
            case Do::Step:
                tray.step();
                break;
        }
        EXPECT_EQ(tray.iconShown(), s.shown) << row;
        EXPECT_EQ(tray.animated(), s.animated) << row;
        EXPECT_EQ(tray.frame(), s.frame) << row;
        ++row;
    }
}

}  // namespace
}  // namespace qvm
