// qvm-soak-player: the player program exactly as the installed binary runs
// it, with a station's hand on it: every QVM_SOAK_SETTINGS_SECONDS (default
// 180) it opens the settings dialog by its button and saves the settings,
// every other time after switching the language. The soak (bench/soak.sh)
// runs it in place of the binary; each save is one line on standard error.
#include <QAbstractButton>
#include <QComboBox>
#include <QTimer>
#include <cstdio>

#include "app/PlayerApp.h"
#include "app/PlayerMain.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"

namespace {

void SaveThroughTheDialog(qvm::PlayerApp& app, bool switchLanguage) {
    auto* open = app.window().findChild<QAbstractButton*>(QStringLiteral("SBSetting"));
    if (open == nullptr || app.settingsDialog() != nullptr) {
        return;
    }
    // The dialog is modal: it is driven from inside its own event loop.
    QTimer::singleShot(500, &app.window(), [&app, switchLanguage] {
        qvm::TFSettings* dialog = app.settingsDialog();
        if (dialog == nullptr) {
            return;
        }
        auto* language = dialog->findChild<QComboBox*>(QStringLiteral("CBLanguage"));
        auto* save = dialog->findChild<QAbstractButton*>(QStringLiteral("SBSave"));
        if (switchLanguage && language != nullptr && language->count() > 1) {
            language->setCurrentIndex((language->currentIndex() + 1) % language->count());
        }
        const QString shown = language != nullptr ? language->currentText() : QString();
        if (save == nullptr) {
            dialog->reject();
            std::fprintf(stderr, "soak-player: the dialog has no save button\n");
            return;
        }
        save->click();
        std::fprintf(stderr, "soak-player: settings saved, language %s%s\n",
                     shown.toUtf8().constData(), switchLanguage ? " (switched)" : "");
    });
    open->click();  // returns once the dialog has closed
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = qEnvironmentVariableIsSet("QVM_SOAK_SETTINGS_SECONDS")
                            ? qEnvironmentVariableIntValue("QVM_SOAK_SETTINGS_SECONDS")
                            : 180;
    return qvm::RunPlayer(argc, argv, [seconds](qvm::PlayerApp& app) {
        auto* timer = new QTimer(&app.window());
        timer->setInterval(std::max(seconds, 1) * 1000);
        QObject::connect(timer, &QTimer::timeout, &app.window(), [&app, round = 0]() mutable {
            SaveThroughTheDialog(app, round++ % 2 == 1);
        });
        timer->start();
    });
}
