#include "app/PlayerMain.h"

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "app/PlayerApp.h"
#include "app/SingleInstance.h"
#include "base/Helpers.h"
#include "config/SettingsFile.h"
#include "lang/Language.h"
#include "ui/QtMessagePresenter.h"

namespace qvm {

namespace {

// The soft limit on descriptors (1024 under systemd and most shells) is a
// guard for programs that still use select(); nothing in the player does, and
// every stream, reconnection, thread and studio connection takes descriptors.
// The hard limit is what the administrator allows: all of it is taken. The
// programs the player starts close what they inherit above stderr, so a large
// table costs them nothing.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Said on stderr (the journal of a service) and, where someone can answer it,
// in a message box as well.
void TellStartFailure(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (!QtMessagePresenter::Unattended()) {
        QtMessagePresenter(nullptr, nullptr, QtMessagePresenter::Mode::Dialog)
            .present(text, MessageKind::Error, MessageButtons::Ok);
    }
}

}  // namespace

int RunPlayer(int argc, char** argv, const std::function<void(PlayerApp&)>& started) {
    // Every stream's ring and FFmpeg's buffers are large blocks allocated and
    // freed with each connection. With glibc's sliding mmap threshold they
    // soon come from the heap and leave it fragmented, and the player's
    // resident memory ratchets up for the first hour of faults; a fixed
    // threshold hands them back to the system when they are freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    RaiseDescriptorLimit();
    QApplication app(argc, argv);
    const QString exePath = ExecutablePath();

    // A second copy of the same installation brings the first one forward
    // and leaves: two players on one sound device, one settings file and one
    // studio link would fight over all three. The first copy may itself be
    // starting, its endpoint not yet listening: it is given a few seconds.
    QString refusal;
    const std::unique_ptr<InstanceLock> instanceLock =
        InstanceLock::Acquire(exePath, nullptr, &refusal);
    if (!instanceLock && !refusal.isEmpty()) {
        // Not a running copy: ending quietly with 0 would leave the station
        // silent and tell a service manager that all is well.
        TellStartFailure(refusal);
        return 1;
    }
    if (!instanceLock) {
        InstanceEndpoint::AskToRestoreWhenReady(
            [&exePath] { return InstanceLock::Holder(exePath); }, 3000);
        return 0;
    }
    InstanceEndpoint endpoint;

    auto language = std::make_unique<TLanguage>(ExecutableFolder(),
                                                QFileInfo(exePath).fileName() + QLatin1Char('.'));
    // Without any language file the user has been told and the program ends.
    language->setTerminateRequest([] {});
    QtMessagePresenter startBox(language.get());
    language->setPresenter(&startBox);
    const bool languageFound = language->SelectStartLanguage(
        SettingsFilePath(exePath), QStringLiteral("Setting"), QStringLiteral("English"));
    language->setPresenter(nullptr);
    if (!languageFound) {
        return 1;
    }

    PlayerApp player(exePath, std::move(language));
    QObject::connect(&endpoint, &InstanceEndpoint::restoreRequested, &player.window(),
                     [&player] { player.window().restoreFromTray(); });
    if (!player.start()) {
        return player.exitCode();
    }
    if (started) {
        started(player);
    }
    return QApplication::exec();
}

}  // namespace qvm
