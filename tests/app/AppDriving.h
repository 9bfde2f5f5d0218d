#pragma once

// The whole player of an installation in a test's folder, started as the
// executable starts it, and its settings dialog driven as a user drives it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/PlayerApp.h"
#include "lang/Language.h"
#include "support/TempDir.h"
#include "ui/SettingsDialog.h"

namespace qvm::test {

// Writes `ini` as the settings file into `dir` (which holds the language
// files) and starts the player of that folder into `app`.
inline void StartPlayerApp(TempDir& dir, const QString& ini, std::unique_ptr<PlayerApp>& app) {
    dir.write(QStringLiteral("QVMirelta.ini"), ini.toUtf8());
    auto language = std::make_unique<TLanguage>(dir.path(), QStringLiteral("QVMirelta."));
    ASSERT_TRUE(language->SelectStartLanguage(dir.file(QStringLiteral("QVMirelta.ini")),
                                              QStringLiteral("Setting"),
                                              QStringLiteral("English")));
    app = std::make_unique<PlayerApp>(dir.file(QStringLiteral("QVMirelta")), std::move(language));
    ASSERT_TRUE(app->start());
}

// Presses the gear button and, once the dialog is open, hands it to `drive`,
// which must close it.
inline void WithSettingsDialog(PlayerApp& app, const std::function<void(TFSettings&)>& drive) {
    bool driven = false;
    QTimer::singleShot(0, &app.window(), [&] {
        TFSettings* dialog = app.settingsDialog();
        ASSERT_NE(dialog, nullptr);
        driven = true;
        drive(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->reject();
        }
    });
    auto* gear = app.window().findChild<QAbstractButton*>(QStringLiteral("SBSetting"));
    ASSERT_NE(gear, nullptr);
    gear->click();  // returns once the dialog has closed
    EXPECT_TRUE(driven);
    EXPECT_EQ(app.settingsDialog(), nullptr);
}

}  // namespace qvm::test
