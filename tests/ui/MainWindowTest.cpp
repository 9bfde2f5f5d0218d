// The main window on the offscreen platform: what the core's setters show, the
// channel pages and their tabs, and the fixed shape.
#include "ui/MainWindow.h"
#include "ui/MainWindowView.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "lang/Language.h"
#include "support/TempDir.h"
#include "ui/ChannelPanel.h"
#include "ui/LedMeter.h"
#include "ui/MeterPace.h"
#include "ui/UiTestSupport.h"

namespace qvm {
namespace {

using test::TextColor;

// The window is built with a version string and shown, then pending events are processed so that
// the layouts have run before any check.
struct Window {
    MainWindow window{QStringLiteral("1.2.3.4")};
    Window() {
        window.show();
        QApplication::processEvents();
    }
    // The widget type defaults to QLabel, so label lookups need no template argument. A missing
    // name is recorded without stopping the test.
    template <class T = QLabel>
    T* child(const char* name) const {
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Grows or shrinks the window to n pages by adding or removing only at the end. It relabels
    // the tabs once the count is settled, because the label form depends on the count.
    void pages(int n) {
        while (window.channelPageCount() < n) {
            window.addChannelPage();
        }
        while (window.channelPageCount() > n) {
            window.removeLastChannelPage();
        }
        window.labelChannelTabs();
        QApplication::processEvents();
    }
    // Collects the tab texts in tab order, as the tab widget holds them.
    QStringList tabTexts() const {
        QStringList texts;
        for (int i = 0; i < window.pageControl()->count(); ++i) {
            texts.append(window.pageControl()->tabText(i));
        }
        return texts;
    }
};

// This is the application palette's default text colour, which labels are expected to use in their
// non-warning states.
QColor WindowText() {
    return QApplication::palette().color(QPalette::WindowText);
}

// The window is 353 px wide, and its equal minimum and maximum sizes make it impossible to resize.
TEST(MainWindow, IsFixedNarrowAndPutsThePagesBelowTheTopPanel) {
    Window w;
    w.pages(3);
    EXPECT_EQ(w.window.objectName(), QStringLiteral("QV_Mirelta"));
    EXPECT_EQ(w.window.windowTitle(), QStringLiteral("Quellmark Mirelta 1.2.3.4"));
    EXPECT_EQ(w.window.width(), 353);
    EXPECT_EQ(w.window.minimumSize(), w.window.maximumSize());
    const QWidget* pc = w.window.pageControl();
    // The page control's top, measured in window coordinates, plus 222 px equals the window
    // height, so the tab area always takes the bottom 222 px.
    EXPECT_EQ(pc->mapTo(&w.window, QPoint(0, 0)).y() + 222, w.window.height());
    EXPECT_EQ(w.child<QWidget>("MainPanel")->height(), 117);
    EXPECT_EQ(w.child<QWidget>("Led")->size(), QSize(351, 26));
    EXPECT_EQ(w.child<QWidget>("LabDevice")->height(), 21);

    // After the shrink, only the 117 px main panel remains: the window matches its height, the
    // pages are hidden and the meter stays visible.
    w.window.shrinkToMainPanel();
    QApplication::processEvents();
    EXPECT_EQ(w.window.height(), 117);
    EXPECT_FALSE(pc->isVisible());
    EXPECT_TRUE(w.child<QWidget>("Led")->isVisible());
}

TEST(MainWindow, AChannelPageFitsItsTabWithNothingSqueezed) {
    // Fonts differ between machines: the page must still hold every control
    // at its design height, one below the other.
    Window w;
    w.pages(1);
    const ChannelPanel* page = w.window.channelPanel(0);
    // The names are listed top to bottom, as the page stacks them in one column.
    const char* column[] = {"LabInfoBitrate", "LabStation", "LabTitle",   "Ch_Led", "PanCountDown",
                            "GBuffer",        "LabStatus",  "ImgSilence", "PanMsg"};
    const struct {
        const char* name;
        int height;
    } heights[] = {{"Ch_Led", 24}, {"PanCountDown", 20}, {"LabStatus", 31},
                   {"SBPlay", 31}, {"SBLook", 31},       {"ImgSilence", 12}};
    // Each fixed-height control keeps its design height rather than one derived from the font.
    for (const auto& h : heights) {
        EXPECT_EQ(page->findChild<QWidget*>(QString::fromLatin1(h.name))->height(), h.height)
            << h.name;
    }
    // This holds the first free row below the controls checked so far.
    int bottom = 0;
    for (const char* name : column) {
        const QWidget* widget = page->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        const QRect r(widget->mapTo(page, QPoint(0, 0)), widget->size());
        EXPECT_GE(r.top(), bottom) << name << " overlaps the control above it";
        EXPECT_LE(r.bottom(), page->height()) << name << " is cut off";
        // QRect::bottom() is inclusive. A widget at y 10 that is 24 px high ends on row 33, so the
        // next one must start at row 34 or lower.
        bottom = r.bottom() + 1;
    }
}

TEST(MainWindow, TabLabelsDependOnTheNumberOfChannels) {
    // Up to 5 pages the tabs read "Channel n", 6 to 8 read "Ch. n", and 9 or more read the bare
    // number on equal-width tabs. The last case drops back to 4 pages to show that the long form
    // returns when the count shrinks.
    const struct {
        int n;
        const char* first;
        const char* last;
        bool equalWidths;
    } cases[] = {
        {1, "Channel 1", "Channel 1", false},
        {5, "Channel 1", "Channel 5", false},
        {6, "Ch. 1", "Ch. 6", false},
        {8, "Ch. 1", "Ch. 8", false},
        {9, "1", "9", true},
        {12, "1", "12", true},
        {4, "Channel 1", "Channel 4", false},
    };
    Window w;
    for (const auto& c : cases) {
        w.pages(c.n);
        const QStringList texts = w.tabTexts();
        ASSERT_EQ(texts.size(), c.n);
        EXPECT_EQ(texts.first(), QString::fromUtf8(c.first)) << c.n;
        EXPECT_EQ(texts.last(), QString::fromUtf8(c.last)) << c.n;
        const QTabBar* bar = w.window.pageControl()->tabBar();
        if (c.equalWidths) {
            // Equal tabs share the page control's width, less 4 px each. The check after the loop
            // makes sure the last tab still ends inside the control.
            const int width = w.window.pageControl()->width() / c.n - 4;
            for (int i = 0; i < c.n; ++i) {
                EXPECT_EQ(bar->tabRect(i).width(), width) << c.n << " tab " << i;
            }
            EXPECT_LE(bar->tabRect(c.n - 1).right(), w.window.pageControl()->width());
        } else {
            // With named tabs, the first tab is sized to its text and leaves some room around it.
            EXPECT_GT(bar->tabRect(0).width(), bar->fontMetrics().horizontalAdvance(texts.first()))
                << c.n;
        }
    }
}

TEST(MainWindow, EqualTabsFitAlsoWhenLabelledBeforeTheWindowIsShown) {
    // Start-up builds the pages before the window appears.
    MainWindow window(QStringLiteral("1.0"));
    for (int i = 0; i < 10; ++i) {
        window.addChannelPage();
    }
    // The labels are assigned here, before show(), while the window has no laid-out size yet.
    window.labelChannelTabs();
    window.show();
    QApplication::processEvents();
    const QTabBar* bar = window.pageControl()->tabBar();
    // The tab widths still come from the 353 px window width: 353 / 10 is 35 in integer division,
    // and 35 - 4 gives 31.
    EXPECT_EQ(bar->tabRect(0).width(), 353 / 10 - 4);
    EXPECT_LE(bar->tabRect(9).right(), window.pageControl()->width());
}

TEST(MainWindow, PagesAreAddedAndTakenAtTheEndKeepingTheirSlots) {
    Window w;
    w.pages(3);
    // The panel pointers are kept, to show that later resizing neither rebuilds nor reorders the
    // pages that remain.
    ChannelPanel* first = w.window.channelPanel(0);
    ChannelPanel* second = w.window.channelPanel(1);
    first->setCaption(QStringLiteral("http://a/"));
    w.pages(2);
    EXPECT_EQ(w.window.channelPageCount(), 2);
    EXPECT_EQ(w.window.pageControl()->count(), 2);
    EXPECT_EQ(w.window.channelPanel(0), first);
    EXPECT_EQ(w.window.channelPanel(1), second);
    // Asking for an index past the last page returns null.
    EXPECT_EQ(w.window.channelPanel(2), nullptr);
    EXPECT_EQ(first->caption(), QStringLiteral("http://a/"));
    w.pages(4);
    EXPECT_EQ(w.window.channelPanel(0), first);
    // A page added later becomes the widget of the matching tab.
    EXPECT_EQ(w.window.pageControl()->widget(3), w.window.channelPanel(3));
    w.pages(0);
    EXPECT_EQ(w.window.pageControl()->count(), 0);
    // Removing from an empty window changes nothing.
    w.window.removeLastChannelPage();  // nothing left to take
    EXPECT_EQ(w.window.channelPageCount(), 0);
}

TEST(MainWindow, CounterHintsComeFromTheLanguage) {
    test::TempDir dir;
    // The file is written with the QVMirelta. prefix and then loaded by its bare name, and the
    // assertion requires that load to succeed.
    dir.write(QStringLiteral("QVMirelta.Test.lng"),
              "[Constants]\nMSG.LabBreakTime.Hint=Seit Verbindung\nMSG.Channel=Kanal\n");
    TLanguage lang(dir.path());
    ASSERT_TRUE(lang.LoadLanguage(QStringLiteral("Test.lng")));
    Window w;
    w.window.setLanguage(&lang);
    w.pages(2);
    const ChannelPanel* page = w.window.channelPanel(1);
    // The break-time hint comes from the language file.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("LabBreakTime"))->toolTip(),
              QStringLiteral("Seit Verbindung"));
    // Neither the play-time key nor the detector key is in the file, so both tooltips keep their
    // built-in English text.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("LabPlayTime"))->toolTip(),
              QStringLiteral("Playtime"));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("ImgSilence"))->toolTip(),
              QStringLiteral("Silence and connection detector"));
    // MSG.Channel replaces the word in the tab labels. With 2 pages they use the long form, in
    // which that word is followed by the page number.
    EXPECT_EQ(w.tabTexts(), (QStringList{QStringLiteral("Kanal 1"), QStringLiteral("Kanal 2")}));
}

// The stop progress dialog is DLGStop, in the main window's section of the
// language (kind 18: caption from its name, label from Name.Text).
TEST(MainWindow, StopProgressDialogIsTranslated) {
    // This loads the real German language file from the source tree, so the test checks the
    // shipped translation.
    TLanguage lang(QStringLiteral(QVM_UI_SOURCE_DIR "/lang/"));
    ASSERT_TRUE(lang.LoadLanguage(QStringLiteral("Deutsch.lng")));
    MainWindow window(QStringLiteral("0.1.0.0"));
    window.setLanguage(&lang);
    // The view wraps the window and the language. setStopProgress brings up the progress dialog,
    // which can then be found by its object name.
    MainWindowView view(window, &lang);
    view.setStopProgress(50);
    auto* dialog = window.findChild<QProgressDialog*>(QStringLiteral("DLGStop"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Programm beenden"));
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Verbindungen werden beendet"));
    EXPECT_EQ(dialog->value(), 50);
    view.setStopProgress(100);
}

TEST(MainWindow, CaptionNamesTheApplication) {
    MainWindow window(QStringLiteral("2.3.4.5"));
    // applyTitle makes the application's display name equal to the window title, which ends with a
    // space and the version.
    window.applyTitle();
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), window.windowTitle());
    EXPECT_TRUE(window.windowTitle().endsWith(QLatin1String(" 2.3.4.5")));
}

TEST(MainWindow, StudioWindowCountTextsAndColours) {
    const struct {
        int count;
        const char* text;
        QColor color;
    } cases[] = {
        {0, "Off", QColor(Qt::red)}, {1, "On", WindowText()}, {2, "2", WindowText()},
        {3, "3", WindowText()},      {1, "On", WindowText()}, {0, "Off", QColor(Qt::red)},
        {-1, "-1", QColor(Qt::red)},
    };
    Window w;
    QLabel* label = w.child("LabWindows");
    // Before any call, the label already shows "Off" in red.
    EXPECT_EQ(label->text(), QStringLiteral("Off"));
    EXPECT_EQ(TextColor(label), QColor(Qt::red));
    for (const auto& c : cases) {
        w.window.setStudioWindowCount(c.count);
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(TextColor(label), c.color) << c.count;
    }
}

TEST(MainWindow, MainStatusShowsOnlineOrSilenceInTheLanguage) {
    test::TempDir dir;
    dir.write(QStringLiteral("QVMirelta.Test.lng"),
              "[Constants]\nMSG.Silence=Stille\nMSG.Online=Online\n"
              "MSG.PlayChannel=Auf Sendung: Kanal\n");
    TLanguage lang(dir.path());
    ASSERT_TRUE(lang.LoadLanguage(QStringLiteral("Test.lng")));
    Window w;
    QLabel* status = w.child("LabMainStatus");
    // Without a language, the status reads the built-in "Online" in the default colour.
    EXPECT_EQ(status->text(), QStringLiteral("Online"));
    EXPECT_EQ(TextColor(status), WindowText());
    w.window.setLanguage(&lang);
    const struct {
        bool silence;
        const char* text;
        QColor color;
    } cases[] = {{true, "Stille", QColor(Qt::red)}, {false, "Online", WindowText()}};
    for (const auto& c : cases) {
        // Silence switches the label to the language's silence word in red, and clearing it
        // restores "Online" in the default colour.
        w.window.setSilenceState(c.silence);
        EXPECT_EQ(status->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(TextColor(status), c.color);
    }
    w.window.setPlaying(true);
    // The on-air index counts from zero, so index 2 is shown as channel 3 after the language's "on
    // air" text.
    w.window.setOnAirChannel(2);
    EXPECT_EQ(w.child("LabSource")->text(), QStringLiteral("Auf Sendung: Kanal 3"));
}

TEST(MainWindow, InteractiveStripIsShownInInteractiveModeOnly) {
    Window w;
    QWidget* strip = w.child<QWidget>("PanDataControl");
    // The strip starts hidden and then follows each setInteractive call, including a switch back
    // on.
    EXPECT_FALSE(strip->isVisible());
    for (bool interactive : {true, false, true}) {
        w.window.setInteractive(interactive);
        EXPECT_EQ(strip->isVisible(), interactive);
    }
    w.window.setSentTitle(QStringLiteral("Artist - Title"));
    EXPECT_EQ(w.child("LabSendTitle")->text(), QStringLiteral("Artist - Title"));
    // A title of any length stays inside the strip beside the two status labels.
    w.window.setSentTitle(QStringLiteral("A very long title ").repeated(20));
    QApplication::processEvents();
    EXPECT_EQ(w.window.width(), 353);
    EXPECT_LE(w.child("LabWindows")->geometry().right(), strip->width());
    // The two status labels keep their fixed widths of 75 and 31 px, so the title absorbs any
    // shortage of room.
    EXPECT_EQ(w.child("LabMainStatus")->width(), 75);
    EXPECT_EQ(w.child("LabWindows")->width(), 31);
}

TEST(MainWindow, TitlesAndDeviceNamesAreShownAsWrittenNeverAsMarkup) {
    Window w;
    const QString markup = QStringLiteral("<font size=7><b>Big</b></font>");
    // Both setters run on each pass, and the label named for the pass is the one checked.
    for (const char* name : {"LabSendTitle", "LabDevice"}) {
        w.window.setSentTitle(markup);
        w.window.setDeviceText(markup);
        QLabel* label = w.child(name);
        // A hint at least as wide as the raw text means the tags are drawn as characters.
        EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(markup))
            << name;
        // A height limited to three lines of the normal font shows that the size-7 font tag was
        // not applied.
        EXPECT_LE(label->sizeHint().height(), 3 * label->fontMetrics().height()) << name;
    }
}

TEST(MainWindow, VolumeHintFollowsThePosition) {
    Window w;
    auto* volume = w.child<QSlider>("TBVolume");
    QSignalSpy changes(&w.window, &MainWindow::volumeChanged);
    EXPECT_EQ(volume->value(), 100);
    EXPECT_EQ(volume->toolTip(), QStringLiteral("100%"));
    const struct {
        int set;
        int shown;
        int emitted;
    } cases[] = {{75, 75, 1}, {75, 75, 0}, {0, 0, 1}, {150, 100, 1}, {-5, 0, 1}};
    for (const auto& c : cases) {
        changes.clear();
        w.window.setVolumePosition(c.set);
        EXPECT_EQ(w.window.volumePosition(), c.shown);
        EXPECT_EQ(volume->toolTip(), QString::number(c.shown) + QLatin1Char('%'));
        ASSERT_EQ(changes.count(), c.emitted) << c.set;
        if (c.emitted > 0) {
            // The signal carries the clamped position, not the value that was asked for.
            EXPECT_EQ(changes.first().first().toInt(), c.shown);
        }
    }
    // Moved by the user: the same signal and hint.
    changes.clear();
    volume->setFocus();
    // The last case left the slider at 0, so one step right moves it to 1, emits once and updates
    // the hint.
    QTest::keyClick(volume, Qt::Key_Right);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(volume->toolTip(), QStringLiteral("1%"));
}

TEST(MainWindow, SourceLabelIsHiddenWhileStoppedAndPlayStopSwapsItsImage) {
    Window w;
    QLabel* source = w.child("LabSource");
    auto* playStop = w.child<QToolButton>("SBPlayStop");
    const auto centre = [playStop] {
        // The pixel at the centre of a 24 px rendering of the icon is enough to tell the play
        // image from the stop image.
        const QImage image = playStop->icon().pixmap(24, 24).toImage();
        return image.pixelColor(12, 12);
    };
    EXPECT_FALSE(source->isVisible());
    const QColor stoppedImage = centre();
    // The label's top is recorded while it is hidden, so the check after stopping can show that
    // hiding moved nothing.
    const int sourceTop = source->y();

    w.window.setPlaying(true);
    w.window.setOnAirChannel(0);
    EXPECT_TRUE(source->isVisible());
    // The on-air channel counts from zero: index 0 reads channel 1 and index 4 reads channel 5.
    EXPECT_EQ(source->text(), QStringLiteral("On air: channel 1"));
    EXPECT_NE(centre(), stoppedImage);
    w.window.setOnAirChannel(4);
    EXPECT_EQ(source->text(), QStringLiteral("On air: channel 5"));

    w.window.setPlaying(false);
    QApplication::processEvents();
    EXPECT_FALSE(source->isVisible());
    EXPECT_EQ(centre(), stoppedImage);
    // Hiding the label moves nothing below it.
    EXPECT_EQ(source->y(), sourceTop);

    QSignalSpy clicks(&w.window, &MainWindow::playStopClicked);
    QSignalSpy settings(&w.window, &MainWindow::settingsClicked);
    QTest::mouseClick(playStop, Qt::LeftButton);
    QTest::mouseClick(w.child<QToolButton>("SBSetting"), Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(settings.count(), 1);
}

TEST(MainWindow, MinimisingWithoutANotificationAreaKeepsTheWindowReachable) {
    // The offscreen platform has no notification area, as a bare X server
    // has none: hiding the window there would leave no way back to it.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "this desktop has a notification area";
    }
    for (bool hide : {true, false}) {
        Window w;
        // Both settings of hide-to-tray are tried, and with no notification area both must behave
        // the same.
        w.window.setHideToTray(hide);
        w.window.setPlaying(true);
        w.window.showMinimized();
        QApplication::processEvents();
        // The short wait lets any deferred hide run before the window's visibility is checked.
        QTest::qWait(20);
        EXPECT_TRUE(w.window.isVisible()) << hide;
        // No tray icon is shown or animated, since there is nowhere to show one.
        EXPECT_FALSE(w.window.trayIconActive());
        EXPECT_FALSE(w.window.trayIconAnimated());
        w.window.restoreFromTray();
        EXPECT_TRUE(w.window.isVisible());
        EXPECT_FALSE(w.window.isMinimized());
    }
}

// What changes with every tick is drawn only where someone can see it: not on
// a page behind another tab, not while the window is minimised or hidden,
// never headless. Each shows the latest values at once when it is seen again.
TEST(MainWindow, NothingIsDrawnWhereNobodyCanSeeItAndAllOfItOnceSeen) {
    Window w;
    w.pages(2);
    ChannelPanel* back = w.window.channelPanel(1);  // behind the first tab
    auto* backStatus = back->findChild<QLabel*>(QStringLiteral("LabStatus"));
    auto* backGauge = back->findChild<QProgressBar*>(QStringLiteral("GBuffer"));
    ASSERT_NE(backStatus, nullptr);
    ASSERT_NE(backGauge, nullptr);
    // The painted-segment count is taken before any update, so any drawing on the hidden page
    // would show as an increase.
    const std::uint64_t backSegments = back->led()->SegmentsPainted();
    back->setStatusWord(QStringLiteral("Online"), QColor(0, 128, 0));
    back->setGauge(57);
    back->setLevels(-6, -6);
    back->setCounters(QString(), QStringLiteral("00:00:09"), QString(), false);
    // The page behind the first tab holds the new values without applying them: the status text,
    // gauge and meter drawing are all unchanged.
    EXPECT_NE(backStatus->text(), QStringLiteral("Online"));
    EXPECT_EQ(backGauge->value(), 0);
    EXPECT_EQ(back->led()->SegmentsPainted(), backSegments);
    // Bringing the page to the front applies everything it held, with the colour, once pending
    // events run.
    w.window.pageControl()->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_EQ(backStatus->text(), QStringLiteral("Online"));
    EXPECT_EQ(TextColor(backStatus), QColor(0, 128, 0));
    EXPECT_EQ(backGauge->value(), 57);
    EXPECT_EQ(back->findChild<QLabel*>(QStringLiteral("LabPlayTime"))->text(),
              QStringLiteral("00:00:09"));
    EXPECT_GT(back->led()->SegmentsPainted(), backSegments);
    EXPECT_DOUBLE_EQ(back->led()->LeftVol(), -6);

    // Minimised: the main meter and the page in front wait, then catch up.
    TLedMetter* main = w.window.led();
    w.window.showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(w.window.isMinimized());
    // presenting() turns false once the window is minimised, and updates from then on are held.
    EXPECT_FALSE(w.window.presenting());
    const std::uint64_t mainSegments = main->SegmentsPainted();
    // Both the main meter level and the front page's gauge are held while the window is minimised.
    w.window.setLevels(-3, -3);
    back->setGauge(12);
    EXPECT_EQ(main->SegmentsPainted(), mainSegments);
    EXPECT_EQ(backGauge->value(), 57);
    // Restoring the window brings back presenting(), and with it the latest level and gauge at
    // once.
    w.window.restoreFromTray();
    QApplication::processEvents();
    EXPECT_TRUE(w.window.presenting());
    EXPECT_GT(main->SegmentsPainted(), mainSegments);
    EXPECT_DOUBLE_EQ(main->LeftVol(), -3);
    EXPECT_EQ(backGauge->value(), 12);

    // Headless: nothing at all, however long it runs.
    w.window.setHeadless(true);
    EXPECT_FALSE(w.window.presenting());
    const std::uint64_t headlessMain = main->SegmentsPainted();
    const std::uint64_t headlessBack = back->led()->SegmentsPainted();
    // The levels and the status alternate on each pass, and the short waits give any timer time to
    // fire. The painted-segment counts must still stay the same.
    for (int i = 0; i < 20; ++i) {
        w.window.setLevels(i % 2 == 0 ? -60 : -1, -30);
        back->setLevels(i % 2 == 0 ? -60 : -1, -30);
        back->setStatusWord(i % 2 == 0 ? QStringLiteral("Buffer") : QStringLiteral("Online"),
                            Qt::black);
        QTest::qWait(5);
    }
    EXPECT_EQ(main->SegmentsPainted(), headlessMain);
    EXPECT_EQ(back->led()->SegmentsPainted(), headlessBack);
    EXPECT_EQ(backStatus->text(), QStringLiteral("Online"));
}

// The meter is drawn at most once a frame, each picture with the highest
// level since the last one: a peak between two frames is not lost.
// The rule itself is MeterPace's (tested without a clock); this is the
// window following it on the real clock.
TEST(MainWindow, MetersAreDrawnOncePerFrameWithThePeakOfTheFrame) {
    Window w;
    TLedMetter* main = w.window.led();
    QElapsedTimer sinceDrawn;
    sinceDrawn.start();
    // The meter is drawn at once when no frame is pending.
    w.window.setLevels(-30, -30);  // the first is drawn at once
    EXPECT_DOUBLE_EQ(main->LeftVol(), -30);
    // Both of these levels arrive within the same frame. Only the highest one may be drawn, and
    // only after the frame ends.
    w.window.setLevels(-6, -12);
    w.window.setLevels(-40, -40);
    const double drawnAgain = main->LeftVol();
    // If the machine was slower than one frame, the two calls no longer share a frame and the
    // check below could not hold, so the test is skipped.
    if (sinceDrawn.elapsed() >= MeterPace::kFrame.count()) {
        // A frame passed between the calls: they are no longer one frame's.
        GTEST_SKIP() << "the machine took a frame between two calls";
    }
    EXPECT_DOUBLE_EQ(drawnAgain, -30) << "drawn again within the frame";
    // The frame's peak, not its last levels, once the frame is over.
    QTRY_COMPARE_WITH_TIMEOUT(main->LeftVol(), -6.0, 2000);
    // The right channel keeps its own peak of -12 from the same frame.
    EXPECT_DOUBLE_EQ(main->RightVol(), -12);
    // A frame after that, the next levels are drawn as they come.
    QTest::qWait(2 * static_cast<int>(MeterPace::kFrame.count()));
    w.window.setLevels(-40, -40);
    EXPECT_DOUBLE_EQ(main->LeftVol(), -40);
}

}  // namespace
}  // namespace qvm
