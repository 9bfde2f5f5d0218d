// Draws each page of the settings dialog over the demo's two channels and
// saves them as pictures, in English and German, for people to look at
// (scripts/screenshot puts them in docs/).
//
//   settings_dialog_demo <output folder> <language folder>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdio>

#include "dsp/PlugIns.h"
#include "lang/Language.h"
#include "ui/SettingsDialog.h"

// A QApplication must exist before any widget is built. With fewer than two arguments the program
// prints its usage and exits with 2. Otherwise it exits with 1 if any picture could not be saved,
// and 0 if all were written.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: settings_dialog_demo <output folder> <language folder>\n");
        return 2;
    }
    // The trailing slash lets picture file names be appended directly.
    const QString output = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + '/';
    // The dialog's ini, plug-in list and executable paths all point into this folder, which is
    // removed when main returns.
    const QTemporaryDir scratch;
    qvm::Configuration config;
    // Must be one of the names given in deviceNames below, so that the page shows a selected
    // device.
    config.settings.Device = QStringLiteral("Null output");
    config.settings.SourceMode = 1;
    // The HTTP page as a station monitored from afar fills it in.
    config.settings.HTTPPort = 8090;
    config.settings.HTTPUser = QStringLiteral("studio");
    config.settings.HTTPPass = QStringLiteral("geheim");
    config.settings.AlertURL = QStringLiteral("https://monitor.example.org/hooks/relay1");
    config.settings.AlertSecret = QStringLiteral("a long random secret");
    // The plug-in page over Debian's LADSPA folder, with the limiter chained.
    config.pluginPath = QStringLiteral("/usr/lib/ladspa/");
    // Structured bindings over an initializer list of tuples give two channels. The second is
    // amplified by -30, which the dialog shows as -3.0 Db.
    for (const auto& [url, always, amp] :
         {std::tuple{"http://127.0.0.1:8000/programme.mp3", true, 0},
          std::tuple{"http://127.0.0.1:8000/backup.mp3", true, -30}}) {
        auto channel = std::make_shared<qvm::ChannelSettings>();
        channel->URL = QString::fromLatin1(url);
        channel->Always = always;
        channel->Amp = static_cast<qint16>(amp);
        config.channels.append(channel);
    }
    int failures = 0;
    // A new plug-in host, language and dialog are built for each language, so every set of
    // pictures is drawn from freshly loaded captions.
    for (const char* language : {"English", "Deutsch"}) {
        qvm::QVPlugIns plugins(scratch.path() + QStringLiteral("/QVMirelta.ladspa.ini"));
        qvm::TLanguage lang(QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + '/');
        lang.LoadLanguage(QString::fromLatin1(language) + QStringLiteral(".lng"));
        config.settings.Language = QString::fromLatin1(language);
        qvm::SettingsDialogContext context(config, lang);
        context.deviceNames = {QStringLiteral("default"), QStringLiteral("pulse"),
                               QStringLiteral("Null output")};
        context.executablePath = scratch.path() + QStringLiteral("/QVMirelta");
        context.iniPath = scratch.path() + QStringLiteral("/QVMirelta.ini");
        context.plugins = &plugins;
        qvm::TFSettings dialog(std::move(context));
        dialog.show();
        auto* found = dialog.findChild<QListWidget*>(QStringLiteral("LBPlugin"));
        const QList<QListWidgetItem*> limiter =
            found->findItems(QStringLiteral("fast_lookahead_limiter_1913.so:fastLookaheadLimiter"),
                             Qt::MatchExactly);
        // The limiter is chained only if the plug-in folder lists it; otherwise the plug-in page
        // is saved with an empty chain.
        if (!limiter.isEmpty()) {
            found->setCurrentItem(limiter.front());
            found->scrollToItem(limiter.front());
            dialog.findChild<QToolButton*>(QStringLiteral("SBFilterAdd"))->click();
        }
        auto* pages = dialog.findChild<QTabWidget*>(QStringLiteral("PC"));
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            // Lets the newly selected page lay itself out and paint before grab copies the dialog.
            QApplication::processEvents();
            // mid(3) drops the first three characters of the page's object name. For example, a
            // page named TabHTTP would be saved in German as settings-http-deutsch.png.
            const QString file = output + QStringLiteral("settings-%1-%2.png")
                                              .arg(pages->widget(i)->objectName().mid(3).toLower(),
                                                   QString::fromLatin1(language).toLower());
            // A failed save does not stop the loop; the remaining pages are still drawn and
            // counted.
            if (!dialog.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
