#include "base/LinkFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qvm {

namespace {

// An absolute path from the environment, or empty.
QString AbsoluteVariable(const char* name) {
    const QString value = qEnvironmentVariable(name);
    return value.startsWith(QLatin1Char('/')) ? value : QString();
}

QString HomeFolder() {
    if (const QString home = AbsoluteVariable("HOME"); !home.isEmpty()) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    const QString home = QFile::decodeName(found->pw_dir);
    return home.startsWith(QLatin1Char('/')) ? home : QString();
}

QString WithSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Each missing folder on the way, private to the user as the XDG folders are
// meant to be; folders that exist keep their mode.
void MakeParents(const QByteArray& path) {
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
        ::mkdir(path.left(slash).constData(), 0700);
    }
}

QString ModeText(mode_t mode) {
    return QStringLiteral("%1").arg(mode & 07777, 3, 8, QLatin1Char('0'));
}

}  // namespace

QString DefaultLinkFolderPath() {
    if (const QString runtime = AbsoluteVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty()) {
        return WithSlash(runtime) + QStringLiteral("qvmirelta-link/");
    }
    QString cache = AbsoluteVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        const QString home = HomeFolder();
        if (home.isEmpty()) {
            return {};
        }
        cache = WithSlash(home) + QStringLiteral(".cache");
    }
    return WithSlash(cache) + QStringLiteral("qvmirelta-link/");
}

namespace {

// Why `folder` (absolute, ending in '/') cannot be the link's; empty when it can.
QString Refusal(const QString& folder) {
    // Without the trailing slash: lstat would follow a symbolic link to a folder.
    QByteArray name = QFile::encodeName(folder);
    name.chop(1);
    MakeParents(name);
    // Whoever may write into the parent may rename our folder away and put one
    // of theirs in its place; a sticky folder (/tmp) forbids that. Checked
    // first, so that nothing is made in such a folder.
    const QByteArray parent = name.left(std::max<qsizetype>(name.lastIndexOf('/'), 1));
    struct stat up {};
    if (::stat(parent.constData(), &up) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (up.st_uid != ::getuid() && up.st_uid != 0) {
        return QStringLiteral("its parent folder belongs to another user");
    }
    if ((up.st_mode & S_IWOTH) != 0 && (up.st_mode & S_ISVTX) == 0) {
        return QStringLiteral("anyone may replace it (its parent folder has mode %1)")
            .arg(ModeText(up.st_mode));
    }
    ::mkdir(name.constData(), 0700);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("it is not a folder");
    }
    if (st.st_uid != ::getuid()) {
        return QStringLiteral("it belongs to another user");
    }
    if ((st.st_mode & 077) != 0) {
        return QStringLiteral("others may enter it (mode %1)").arg(ModeText(st.st_mode));
    }
    return {};
}

}  // namespace

QString PrepareLinkFolder(const QString& path, QString* why) {
    QString reason;
    if (path.isEmpty()) {
        reason = QStringLiteral("XDG_RUNTIME_DIR is not set and there is no home folder");
    } else if (!path.startsWith(QLatin1Char('/'))) {
        reason = QStringLiteral("it is not an absolute path");
    } else {
        reason = Refusal(WithSlash(path));
    }
    if (!reason.isEmpty()) {
        if (why != nullptr) {
            *why = reason;
        }
        return {};
    }
    return WithSlash(path);
}

QString PrepareLinkFolder(QString* why) {
    return PrepareLinkFolder(DefaultLinkFolderPath(), why);
}

}  // namespace qvm
