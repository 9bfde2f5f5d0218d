#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <future>

#include "base/Helpers.h"
#include "base/LinkFolder.h"
#include "support/TempDir.h"

namespace qvm {
namespace {

// The lock is taken once per installation path, tells a second taker who
// holds it, and is free again when its holder lets go.
TEST(SingleInstance, OneLockPerInstallation) {
    test::TempDir dir;
    const QString exe = dir.file(QStringLiteral("QVMirelta"));
    std::unique_ptr<InstanceLock> first = InstanceLock::Acquire(exe, nullptr);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->held());
    EXPECT_EQ(first->path(), exe + QStringLiteral(".lock"));
    EXPECT_EQ(InstanceLock::Holder(exe), getpid());

    pid_t holder = -1;
    EXPECT_FALSE(InstanceLock::Acquire(exe, &holder)) << "the same installation";
    EXPECT_EQ(holder, getpid());
    const std::unique_ptr<InstanceLock> other =
        InstanceLock::Acquire(dir.file(QStringLiteral("QVMirelta2")), nullptr);
    EXPECT_TRUE(other) << "another installation";

    first.reset();
    EXPECT_TRUE(InstanceLock::Acquire(exe, nullptr)) << "released with its holder";
}

// An installation folder that cannot take the lock file keeps its lock in the
// user's link folder, still one per path.
TEST(SingleInstance, LockMovesToTheLinkFolderWhenTheInstallationCannotTakeIt) {
    const QString exe = QStringLiteral("/nonexistent-qvm-folder/QVMirelta");
    const std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(exe, nullptr);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_TRUE(lock->path().startsWith(PrepareLinkFolder(nullptr))) << lock->path().toStdString();
    EXPECT_FALSE(InstanceLock::Acquire(AsciiUpper(exe), nullptr))
        << "paths compare without regard to case there";
    EXPECT_EQ(InstanceLock::Holder(exe), getpid());
}

// Nobody else may open the lock file: a new one is private, and one an older
// version left readable to all is made private when the player starts.
TEST(SingleInstance, TheLockFileIsPrivate) {
    test::TempDir dir;
    const QString exe = dir.file(QStringLiteral("QVMirelta"));
    const QString lockFile = InstanceLock::PathFor(exe);
    const auto mode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(lockFile).constData(), &st) == 0 ? st.st_mode & 07777
                                                                         : 07777u;
    };
    for (const mode_t before : {mode_t{0}, mode_t{0644}, mode_t{0666}}) {
        SCOPED_TRACE(before);
        QFile::remove(lockFile);
        if (before != 0) {
            const int fd =
                ::open(QFile::encodeName(lockFile).constData(), O_CREAT | O_WRONLY, before);
            ASSERT_GE(fd, 0);
            ::fchmod(fd, before);
            ::close(fd);
        }
        {
            const std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(exe, nullptr);
            ASSERT_TRUE(lock && lock->held());
            EXPECT_EQ(mode(), 0600u);
        }
        EXPECT_EQ(mode(), 0600u) << "and stays so";
    }
}

// A running copy holds a write lock on the whole file; a read lock (what any
// program that can open the file can take) is no running copy: the caller is
// told what keeps it from starting, and gets no holder to bring forward.
TEST(SingleInstance, ALockOfAnotherProgramIsToldApartFromARunningCopy) {
    test::TempDir dir;
    const QString exe = dir.file(QStringLiteral("QVMirelta"));
    const QByteArray lockFile = QFile::encodeName(InstanceLock::PathFor(exe));
    const struct {
        const char* what;
        int command;  // F_OFD_SETLK or the traditional F_SETLK
        short type;
        bool runningCopy;
    } cases[] = {
        {"a read lock on the open file", F_OFD_SETLK, F_RDLCK, false},
        {"a traditional read lock", F_SETLK, F_RDLCK, false},
        {"a write lock of another copy", F_OFD_SETLK, F_WRLCK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int other = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::pwrite(other, "4242\n", 5, 0), 5);
        struct flock lock {};
        lock.l_type = c.type;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(other, c.command, &lock), 0) << std::strerror(errno);

        pid_t holder = -1;
        QString refusal = QStringLiteral("stale");
        EXPECT_FALSE(InstanceLock::Acquire(exe, &holder, &refusal));
        if (c.runningCopy) {
            EXPECT_EQ(holder, 4242);
            EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        } else {
            EXPECT_EQ(holder, 0);
            EXPECT_TRUE(refusal.contains(QString::fromUtf8(lockFile))) << refusal.toStdString();
            EXPECT_TRUE(refusal.contains(QLatin1String("cannot start"))) << refusal.toStdString();
        }
        ::close(other);  // lets go of either kind of lock
        EXPECT_TRUE(InstanceLock::Acquire(exe, nullptr, &refusal)) << "free again";
    }
}

TEST(SingleInstance, ASecondCopyAsksTheFirstToRestore) {
    InstanceEndpoint endpoint;
    ASSERT_TRUE(endpoint.listening());
    QSignalSpy restored(&endpoint, &InstanceEndpoint::restoreRequested);
    // The asking side blocks, as a starting copy does; it runs on another thread
    // so that this event loop can answer.
    auto asked =
        std::async(std::launch::async, [] { return InstanceEndpoint::AskToRestore(getpid()); });
    ASSERT_TRUE(restored.wait(5000));
    EXPECT_TRUE(asked.get());
    EXPECT_FALSE(InstanceEndpoint::AskToRestore(999999, 200)) << "no such copy";
}

}  // namespace
}  // namespace qvm
