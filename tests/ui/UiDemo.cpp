// Shows the main window with three channel pages (one on air, one in error,
// one stopped), fed through the same interfaces the player uses, and saves a
// picture of the window with each page selected, side by side.
//
//   ui_demo <output.png> [language folder]
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "base/DurationFormat.h"
#include "channel/ChannelDisplay.h"
#include "channel/LoudnessText.h"
#include "lang/Language.h"
#include "lang/LanguageKeys.h"
#include "ui/ChannelPanel.h"
#include "ui/MainWindow.h"

using namespace qvm;

namespace {

void OnAir(IChannelView& view, const TLanguage& lang) {
    view.setCaption(QStringLiteral("http://127.0.0.1:8000/live.mp3"));
    view.setStatusWord(lang.Text(keys::msg::Online), QColor(0, 128, 0));
    view.setGauge(96);
    view.setInfoLines(
        QStringLiteral("128 kbit/s, 44100 Hz, Stereo"), QStringLiteral("Radio Quellmark One"),
        QStringLiteral("The Artists - A Rather Long Song Title (Extended Radio Edit)"));
    view.setLevels(-7.5, -9.2);
    view.setLoudness(LoudnessText(-16.2));
    // Playing for 1 h 23 min; a planned restart due in a day and two hours.
    view.setCounters(QString(), FormatSeconds(0, 5025), FormatDays(0, 1 + 2.0 / 24), false);
    view.setVolumeSlider(100);
    view.setIndicator(GetGradColor(kIndicatorYellow, kIndicatorBackground, 0.35), 0.35);
    view.setMessage(lang.Text(keys::msg::Online));
    view.showPlayButton(false);
    view.showLookButton(3);
}

void InError(IChannelView& view, const TLanguage& lang) {
    view.setCaption(QStringLiteral("http://backup.example.net:8000/stream"));
    view.setStatusWord(lang.Text(keys::msg::Error), QColor(255, 0, 0));
    view.setGauge(0);
    view.setInfoLines(QString(), QString(), QString());
    view.setLevels(-100, -100);
    view.setCounters(FormatSeconds(0, 7), QString(), FormatSeconds(6, -4.3), true);
    view.setVolumeSlider(0);
    view.setIndicator(GetGradColor(kIndicatorRed, kIndicatorBackground, 0.7), 0.7);
    view.setMessage(lang.Text(keys::error::TIMEOUT));
    view.showPlayButton(true);
    view.showLookButton(1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_demo <output.png> [language folder]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    // The language folder is optional: given, it becomes an absolute path with a trailing slash;
    // not given, the empty string is passed on as is.
    TLanguage lang(argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + '/'
                            : QString());
    // English.lng is loaded whichever folder was chosen; the folder only decides where it is
    // looked for.
    lang.LoadLanguage(QStringLiteral("English.lng"));

    MainWindow window(QStringLiteral("0.1.0.0"));
    window.setLanguage(&lang);
    window.setInteractive(true);
    window.setDeviceText(QStringLiteral("Null output (48000)"));
    window.setVolumePosition(80);
    // All three pages must exist before labelChannelTabs, so that the labelling covers each of
    // them.
    for (int i = 0; i < 3; ++i) {
        window.addChannelPage();
    }
    window.labelChannelTabs();
    // Page 0 is filled as a channel on air and page 1 as a channel in error, each through
    // IChannelView only, as the player does.
    OnAir(*window.channelPanel(0), lang);
    InError(*window.channelPanel(1), lang);
    // Page 2 gets only a caption and a play button, so it shows the look of a stopped channel.
    window.channelPanel(2)->setCaption(QStringLiteral("https://spare.example.org/hls/index.m3u8"));
    window.channelPanel(2)->showPlayButton(true);
    window.setPlaying(true);
    window.setOnAirChannel(0);
    window.setLevels(-7.5, -9.2);
    window.setStudioWindowCount(1);
    window.setSentTitle(QStringLiteral("The Artists - A Rather Long Song Title"));
    // Called once all pages and window state are set, so the language texts land on the finished
    // window.
    window.Language_Change();
    window.show();

    // The work waits 700 ms on the event loop after show(), so the window exists on screen before
    // anything is measured or grabbed.
    QTimer::singleShot(700, &app, [&] {
        // With QVM_DEMO_GEOMETRY set, each visible widget that has an object name is printed as
        // name, x, y, width and height, in the window's own coordinates.
        if (qEnvironmentVariableIsSet("QVM_DEMO_GEOMETRY")) {
            for (QWidget* w : window.findChildren<QWidget*>()) {
                if (!w->objectName().isEmpty() && w->isVisible()) {
                    const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
                    std::printf("%-16s %4d %4d %4d %4d\n", qPrintable(w->objectName()), r.x(),
                                r.y(), r.width(), r.height());
                }
            }
        }
        window.setLevels(-7.5, -9.2);
        window.channelPanel(0)->setLevels(-7.5, -9.2);
        QList<QPixmap> shots;
        for (int page = 0; page < 3; ++page) {
            // processEvents after each page switch lets the newly selected page be laid out and
            // painted before grab() takes it.
            window.pageControl()->setCurrentIndex(page);
            QApplication::processEvents();
            shots.append(window.grab());
        }
        const int gap = 8;
        // The sheet is three shots plus two gaps wide, sized from the first shot, e.g. 800 px
        // shots give 800*3+8*2 = 2416 px.
        QImage sheet(shots[0].width() * 3 + gap * 2, shots[0].height(), QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        for (int i = 0; i < shots.size(); ++i) {
            // Shot i starts at i*(width+gap): 0, 808 and 1616 for 800 px shots, leaving the white
            // gaps between them.
            p.drawPixmap(i * (shots[0].width() + gap), 0, shots[i]);
        }
        p.end();
        const bool saved = sheet.save(output);
        std::printf("%s %dx%d window %dx%d\n", saved ? "saved" : "FAILED to save", sheet.width(),
                    sheet.height(), window.width(), window.height());
        // Exit code 0 when saved and 1 when saving failed, apart from 2 for a usage error.
        QApplication::exit(saved ? 0 : 1);
    });
    return QApplication::exec();
}
