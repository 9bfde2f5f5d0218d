#pragma once

// The fixture of the end-to-end tests against other local programs and
// users: the real player in a folder of its own, with a private runtime folder
// for its studio link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>

#include "e2e/E2eSupport.h"
#include "e2e/PlayerProcess.h"
#include "support/TempDir.h"

namespace qvm::test {

inline constexpr double kLocalProgrammeHz = 440.0;
inline constexpr double kLocalBackupHz = 660.0;

class LocalHardeningE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        QVM_E2E_SKIP_UNDER_TSAN();
        ASSERT_TRUE(QDir().mkpath(runtime));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        player.setEnv(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    void TearDown() override {
        if (player.running()) {
            EXPECT_TRUE(player.terminate(std::chrono::seconds(10)));
        }
    }
    QProcessEnvironment studioEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        return env;
    }
    // Runs qvm-studio to its end in `env`; what it printed.
    static QString runStudio(const QProcessEnvironment& env, const QStringList& arguments) {
        QProcess studio;
        studio.setProcessEnvironment(env);
        studio.setProcessChannelMode(QProcess::MergedChannels);
        studio.start(QStringLiteral(QVM_E2E_BIN_DIR "/qvm-studio"), arguments);
        if (!studio.waitForStarted(5000) || !studio.waitForFinished(20000)) {
            studio.kill();
            studio.waitForFinished();
        }
        return QString::fromUtf8(studio.readAll());
    }
    // The player's window on the link.
    QString linkSocket() const {
        const QDir folder(runtime + QStringLiteral("/qvmirelta-link"));
        const QStringList names = folder.entryList({QStringLiteral("TQV_Mirelta.*")}, QDir::System);
        return names.isEmpty() ? QString() : folder.filePath(names.first());
    }
    // The settings of `config` in interactive mode (PID 7): the studio link is live.
    QString interactive(const PlayerConfig& config) const {
        QString ini = PlayerIni(config);
        ini.replace(QStringLiteral("SourceMode=1\n"), QStringLiteral("SourceMode=3\nPID=7\n"));
        return ini;
    }

    TempDir dir;
    QString runtime = dir.path() + QStringLiteral("runtime");
    PlayerProcess player{dir.path()};
};

}  // namespace qvm::test
