// The real player against what other local users can do to it: hold a lock
// on its lock file, make its link folder first, and keep what it passes to the
// programs it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

#include "e2e/LocalHardeningE2e.h"
#include "support/ChildProcess.h"
#include "support/RawHttpClient.h"
#include "support/SocketIo.h"
#include "support/StreamServer.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;

constexpr double kProgrammeHz = kLocalProgrammeHz;
constexpr double kBackupHz = kLocalBackupHz;

// The player's descriptors above stderr that a program it starts would
// inherit: "N -> target" for each without close-on-exec.
QStringList InheritableDescriptors(qint64 pid) {
    QStringList open;
    const QString fdinfo = QStringLiteral("/proc/%1/fdinfo/").arg(pid);
    for (const QString& name : QDir(fdinfo).entryList(QDir::Files)) {
        if (name.toInt() <= 2) {
            continue;
        }
        QFile info(fdinfo + name);
        if (!info.open(QIODevice::ReadOnly)) {
            continue;  // closed meanwhile
        }
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("flags:") &&
                (line.mid(6).trimmed().toUInt(nullptr, 8) & O_CLOEXEC) == 0) {
                char target[512] = {};
                const QByteArray link =
                    QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(name).toLatin1();
                [[maybe_unused]] const ssize_t n =
                    ::readlink(link.constData(), target, sizeof target - 1);
                open << name + QStringLiteral(" -> ") + QString::fromLocal8Bit(target);
            }
        }
    }
    return open;
}

// A process of another user that holds a read lock on the lock file.
class ForeignLockHolder {
  public:
    // Opens `path` read-only as `nobody` and read-locks it; ok() tells.
    explicit ForeignLockHolder(const QString& path) {
        const passwd* nobody = ::getpwnam("nobody");
        const group* nogroup = ::getgrnam("nogroup");
        if (nobody == nullptr || nogroup == nullptr || ::pipe2(m_ready, O_CLOEXEC) != 0 ||
            ::pipe2(m_hold, O_CLOEXEC) != 0) {
            return;
        }
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nogroup->gr_gid;
        const QByteArray file = QFile::encodeName(path);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_ready[0]);
            ::close(m_hold[1]);  // else the read below never sees the end
            char result = 'x';
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                ::setresuid(uid, uid, uid) == 0) {
                const int fd = ::open(file.constData(), O_RDONLY);
                struct flock lock {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                result = fd < 0 ? 'o' : ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'l' : 'f';
            }
            [[maybe_unused]] ssize_t n = ::write(m_ready[1], &result, 1);
            char end;
            n = ::read(m_hold[0], &end, 1);  // until the test lets go
            ::_exit(0);
        }
        ::close(m_ready[1]);
        ::close(m_hold[0]);
        if (m_pid > 0 && ::read(m_ready[0], &m_result, 1) != 1) {
            m_result = '?';
        }
    }
    ~ForeignLockHolder() {
        ::close(m_hold[1]);
        ::close(m_ready[0]);
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // 'l' locked, 'o' could not open the file, 'f' could not lock it.
    char result() const { return m_result; }

  private:
    pid_t m_pid = -1;
    int m_ready[2] = {-1, -1};
    int m_hold[2] = {-1, -1};
    char m_result = '?';
};

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Another user who can read the lock file an older version left 0644 holds a
// read lock on it: no player is running, so the player says why it cannot
// start and ends with an error (for a service manager to try again), instead
// of leaving quietly as a second copy does. The file is private from then on,
// so the other user cannot do it again; a new one is private from the start.
TEST_F(LocalHardeningE2e, AForeignLockOnTheLockFileIsToldAndEndsWithAnError) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can act as another user";
    }
    // The other user must reach the file, as in an installation folder.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString lockFile = player.executable() + QStringLiteral(".lock");
    const int fd =
        ::open(QFile::encodeName(lockFile).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ::close(fd);
    player.writeIni(PlayerIni(PlayerConfig{}));
    {
        const ForeignLockHolder holder(lockFile);
        ASSERT_EQ(holder.result(), 'l') << "the other user holds a read lock";
        ASSERT_TRUE(player.start());
        ASSERT_TRUE(player.waitForExit(20s)) << "the player waits for nothing";
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(player.exitCode(), 0) << "a failure, not a second copy's quiet end";
        EXPECT_TRUE(player.output().contains(
            QStringLiteral("another program holds a lock on %1").arg(lockFile)))
            << player.output().toStdString();
        EXPECT_EQ(ModeOf(lockFile), 0600u) << "closed to others from now on";
    }
    {
        const ForeignLockHolder again(lockFile);
        EXPECT_EQ(again.result(), 'o') << "the other user can no longer open it";
    }
    ASSERT_TRUE(player.start());
    EXPECT_TRUE(player.waitForCapture([](const WavData& wav) { return wav.seconds() >= 0.5; }, 30s))
        << player.output().toStdString();
    EXPECT_TRUE(player.terminate(10s));

    QFile::remove(lockFile);
    QFile::remove(player.capturePath());
    ASSERT_TRUE(player.start());
    EXPECT_TRUE(player.waitForCapture([](const WavData& wav) { return wav.seconds() >= 0.5; }, 30s))
        << player.output().toStdString();
    EXPECT_EQ(ModeOf(lockFile), 0600u) << "a new lock file is private";
}

// Lines "N -> target" of `ls -l` on a descriptor folder; the one descriptor
// ls opens on the folder itself (its target is that folder) left out.
QStringList ListedDescriptors(const QStringList& lsLines) {
    QStringList fds;
    static const QRegularExpression entry(QStringLiteral(R"((\d+) -> (.*)$)"));
    for (const QString& line : lsLines) {
        const QRegularExpressionMatch m = entry.match(line);
        if (m.hasMatch() && !QRegularExpression(QStringLiteral(R"(^/proc/\d+/fd$)"))
                                 .match(m.captured(2))
                                 .hasMatch()) {
            fds << m.captured(1) + QStringLiteral(" -> ") + m.captured(2);
        }
    }
    return fds;
}

// Programs started on a switch (RunOnChange) get stdin, stdout and stderr and
// nothing else (not even what the player itself was given), while the player
// listens on HTTP and the studio link, serves a studio program and an HTTP
// client, and plays two streams; every descriptor the player opens is
// close-on-exec. So a restarted player can listen on its port while such a
// program still runs.
TEST_F(LocalHardeningE2e, ProgramsStartedOnASwitchInheritNoDescriptor) {
    // What the test runner left open in this process is not the player's; one
    // descriptor a careless launcher passes on is, and the programs it starts
    // must not get it either.
    for (const QString& name :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (const int fd = name.toInt(); fd > 2) {
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
    }
    const QString passedOn = dir.file(QStringLiteral("passed-on.txt"));
    const int launcherLeak =
        ::open(QFile::encodeName(passedOn).constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(launcherLeak, 0);
    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{kProgrammeHz, 8.0, 0.5}, Silence{kForever}}));
    server.addMount("/b.mp3", Mount({Tone{kBackupHz, kForever, 0.5}}));
    const QString inherited = dir.file(QStringLiteral("inherited.txt"));
    const QString pids = dir.file(QStringLiteral("inheritors.txt"));
    // Records what it inherited through one more exec (ls), then keeps it.
    dir.write(QStringLiteral("change.sh"), QStringLiteral("#!/bin/sh\n"
                                                          "echo $$ >> '%1'\n"
                                                          "ls -l /proc/self/fd > '%2.tmp'\n"
                                                          "mv '%2.tmp' '%2'\n"
                                                          "exec sleep 120\n")
                                               .arg(pids, inherited)
                                               .toUtf8());
    QFile::setPermissions(dir.file(QStringLiteral("change.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct KillInheritors {
        QString file;
        ~KillInheritors() {
            for (const QString& pid : ReadLines(file)) {
                ::kill(pid.toInt(), SIGKILL);
            }
        }
    } killInheritors{pids};

    const int port = io::FreeLoopbackPort();
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/a.mp3")),
                   QString::fromStdString(server.url("/b.mp3"))};
    config.runOnChange = dir.file(QStringLiteral("change.sh"));
    config.httpPort = port;
    player.writeIni(interactive(config));
    const bool playerStarted = player.start();
    ::close(launcherLeak);
    ASSERT_TRUE(playerStarted);
    ASSERT_TRUE(WaitForChange(player, 0.0, kProgrammeHz, 0.0, 30s))
        << player.output().toStdString();
    QProcess studio;
    studio.setProcessEnvironment(studioEnvironment());
    studio.start(QStringLiteral(QVM_E2E_BIN_DIR "/qvm-studio"),
                 {QStringLiteral("--seconds"), QStringLiteral("60")});
    ASSERT_TRUE(studio.waitForStarted(5000));
    const auto silent = WaitForChange(player, kProgrammeHz, 0.0, 0.0, 30s);
    ASSERT_TRUE(silent) << player.output().toStdString();
    // Waits for its request while the switch comes.
    const RawHttpClient waiting(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(WaitForChange(player, 0.0, kBackupHz, *silent, 20s));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(inherited); }, 10s))
        << "RunOnChange did not run\n"
        << player.output().toStdString();
    const QStringList got = ListedDescriptors(ReadLines(inherited));
    EXPECT_EQ(got.size(), 3) << got.join(QLatin1Char('\n')).toStdString();
    for (const QString& fd : got) {
        EXPECT_TRUE(fd.startsWith(QLatin1String("0 ")) || fd.startsWith(QLatin1String("1 ")) ||
                    fd.startsWith(QLatin1String("2 ")))
            << fd.toStdString();
    }

    const RawHttpClient another(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(another.connected());
    QStringList open = InheritableDescriptors(player.pid());
    open.removeIf([&](const QString& fd) { return fd.endsWith(passedOn); });  // not its own
    EXPECT_TRUE(open.isEmpty()) << "without close-on-exec:\n"
                                << open.join(QLatin1Char('\n')).toStdString();

    // The started program runs on; the player is restarted beside it.
    const QStringList started = ReadLines(pids);
    ASSERT_FALSE(started.isEmpty());
    EXPECT_TRUE(player.terminate(10s));
    ASSERT_EQ(::kill(started.first().toInt(), 0), 0) << "the started program still runs";
    ASSERT_TRUE(player.start());
    const auto page = [&] {
        return HttpExchange(static_cast<std::uint16_t>(port),
                            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2s)
            .value_or(std::string());
    };
    EXPECT_TRUE(WaitUntil([&] { return page().starts_with("HTTP/1.1 200"); }, 20s))
        << "the restarted player does not serve its port\n"
        << player.output().toStdString();
    EXPECT_FALSE(player.output().contains(QStringLiteral("in use")))
        << player.output().toStdString();
    studio.kill();
    studio.waitForFinished();
}

// A command that runs a program with `tmp` in place of /tmp, in a mount
// namespace of its own: the shared /tmp of the machine stays as it is.
QStringList WithPrivateTmp(const QString& tmp) {
    return {QStringLiteral("unshare"),
            QStringLiteral("--mount"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("--"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral(R"(mount --bind "$0" /tmp && exec "$@")"),
            tmp};
}

// Without XDG_RUNTIME_DIR, another user has made the folder an older version
// used in /tmp first, open to all. The player neither uses nor touches it: its
// link lives in the user's cache folder, where the reference studio program
// finds it, and a second copy is sent away through it. (The player and the
// studio program see a /tmp of the test's own, so that the test needs no
// name in the machine's /tmp.)
TEST_F(LocalHardeningE2e, AForeignLinkFolderInTmpChangesNothing) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Outside /tmp, which the player will not see.
    QTemporaryDir base(qEnvironmentVariable("QVM_BINARY_DIR", QDir::currentPath()) +
                       QStringLiteral("/local-e2e-XXXXXX"));
    ASSERT_TRUE(base.isValid());
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    ::chmod(QFile::encodeName(tmp).constData(), 01777);
    if (QProcess::execute(WithPrivateTmp(tmp).first(), WithPrivateTmp(tmp).mid(1)
                                                           << QStringLiteral("true")) != 0) {
        GTEST_SKIP() << "no mount namespace for a /tmp of the test's own here";
    }
    const QString foreign = tmp + QStringLiteral("/qvmirelta-link-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0777), 0);

    const QString home = base.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(base.filePath(QStringLiteral("player"))));
    PlayerProcess local(base.filePath(QStringLiteral("player/")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        env.remove(QString::fromLatin1(name));
        local.unsetEnv(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    local.setEnv(QStringLiteral("HOME"), home);
    local.setLauncher(WithPrivateTmp(tmp));
    const auto inTheirTmp = [&](const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        EndWithParent(*process);
        process->start(WithPrivateTmp(tmp).first(), WithPrivateTmp(tmp).mid(1)
                                                        << program << arguments);
        return process;
    };

    StreamServer server;
    server.addMount("/a.mp3", Mount({Tone{kProgrammeHz, kForever, 0.5}}));
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/a.mp3"))};
    local.writeIni(interactive(config));
    ASSERT_TRUE(local.start());
    ASSERT_TRUE(WaitForChange(local, 0.0, kProgrammeHz, 0.0, 30s)) << local.output().toStdString();

    const auto studio =
        inTheirTmp(QStringLiteral(QVM_E2E_BIN_DIR "/qvm-studio"),
                   {QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("identify")});
    ASSERT_TRUE(studio->waitForFinished(20000));
    const QString heard = QString::fromUtf8(studio->readAll());
    EXPECT_TRUE(heard.contains(QStringLiteral("sent 32767 32767, reply 7"))) << heard.toStdString();
    const QString link = home + QStringLiteral("/.cache/qvmirelta-link/");
    EXPECT_FALSE(QDir(link).entryList({QStringLiteral("TQV_Mirelta.*")}, QDir::System).isEmpty());
    EXPECT_TRUE(QFile::exists(link + QStringLiteral("instance-%1").arg(local.pid())))
        << "the running copy's endpoint";

    // A second copy of the installation reaches the first and leaves.
    const auto second = inTheirTmp(local.executable(), {});
    EXPECT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(local.running());

    EXPECT_TRUE(QDir(foreign).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot))
        << "written into the other user's folder";
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(foreign).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "changed by the player";
    EXPECT_TRUE(local.terminate(10s));
}

}  // namespace
}  // namespace qvm::test
