// The private folder of the studio link and the single-instance endpoints:
// where it is for each environment, and which folders are refused, on real
// folders in a temporary one.
#include "base/LinkFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace qvm {
namespace {

// Sets or unsets the variables for one case and puts them back afterwards.
class ScopedEnvironment {
  public:
    // Saves the variable's earlier state first (its value, or nullopt when it was unset), so an
    // empty value and an unset variable are restored differently.
    void set(const char* name, std::optional<QByteArray> value) {
        m_saved.push_back({name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt});
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    // Restoring in reverse order means a name set twice ends at its state before the first set.
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                qputenv(it->first, *it->second);
            } else {
                qunsetenv(it->first);
            }
        }
    }

  private:
    // Names are kept as bare pointers, so they must outlive this object; only string literals are
    // passed here.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

// The home folder from the password database for the real user id, or empty without an entry; it
// is the expected fallback when HOME is unset or relative.
QString PasswordHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? QFile::decodeName(entry->pw_dir) : QString();
}

TEST(LinkFolder, TheRuntimeFolderFirstThenThePrivateCache) {
    const std::optional<QByteArray> unset;
    // The cases show the order of choice: an absolute XDG_RUNTIME_DIR, then an absolute
    // XDG_CACHE_HOME, then HOME plus .cache, then the password entry's home. Empty or relative
    // values are passed over as if unset, and a trailing slash is not doubled.
    const struct {
        const char* what;
        std::optional<QByteArray> runtime, cache, home;
        QString expected;
    } cases[] = {
        {"runtime folder", "/run/user/7", "/c", "/h", "/run/user/7/qvmirelta-link/"},
        {"runtime folder with a slash", "/run/user/7/", unset, "/h", "/run/user/7/qvmirelta-link/"},
        {"no runtime folder: the cache", unset, "/c", "/h", "/c/qvmirelta-link/"},
        {"empty runtime folder", "", "/c", "/h", "/c/qvmirelta-link/"},
        {"relative runtime folder", "run", "/c", "/h", "/c/qvmirelta-link/"},
        {"no cache variable: the home's", unset, unset, "/h", "/h/.cache/qvmirelta-link/"},
        {"relative cache", unset, "cache", "/h", "/h/.cache/qvmirelta-link/"},
        {"no HOME: the password entry's", unset, unset, unset,
         PasswordHome() + QStringLiteral("/.cache/qvmirelta-link/")},
        {"relative HOME: the password entry's", unset, unset, "h",
         PasswordHome() + QStringLiteral("/.cache/qvmirelta-link/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh ScopedEnvironment for each case puts the three variables back before the next
        // case and after the test.
        ScopedEnvironment env;
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("XDG_CACHE_HOME", c.cache);
        env.set("HOME", c.home);
        EXPECT_EQ(DefaultLinkFolderPath(), c.expected);
    }
    // Never the shared temporary folder, which anyone may write into.
    ScopedEnvironment env;
    // Only the runtime folder is unset; the cache folder and HOME keep the test process's own
    // values, and the result must still not fall under /tmp.
    env.set("XDG_RUNTIME_DIR", unset);
    EXPECT_FALSE(DefaultLinkFolderPath().startsWith(QLatin1String("/tmp/")));
}

TEST(LinkFolder, AMissingFolderIsMadePrivateWithItsParents) {
    test::TempDir dir;
    const QString cache = dir.file(QStringLiteral("home/.cache"));
    QString why;
    // The parent home/.cache does not exist either, so both levels must be created.
    const QString folder = PrepareLinkFolder(cache + QStringLiteral("/qvmirelta-link"), &why);
    ASSERT_EQ(folder, cache + QStringLiteral("/qvmirelta-link/")) << why.toStdString();
    for (const QString& made : {cache, folder}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The created parent and the link folder itself must both be folders with mode exactly
        // 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made.toStdString();
    }
    // Taken again as it is.
    EXPECT_EQ(PrepareLinkFolder(folder, &why), folder);
}

// What another user or a careless setting may have put in the folder's place.
TEST(LinkFolder, FoldersOthersCanReachOrReplaceAreRefused) {
    // Giving a folder to another user needs chown, which only root may do, so the cases marked
    // needsRoot are skipped otherwise.
    const bool root = ::geteuid() == 0;
    const passwd* nobody = ::getpwnam("nobody");
    // The nobody user's id, or 65534 when there is no such entry.
    const uid_t other = nobody != nullptr ? nobody->pw_uid : 65534;
    test::TempDir dir;
    const auto path = [&](const char* name) { return dir.file(QString::fromLatin1(name)); };
    // mkdir's mode is reduced by the umask, so chmod follows to set the exact bits each case
    // needs.
    const auto mkdirMode = [](const QString& p, mode_t mode) {
        ::mkdir(QFile::encodeName(p).constData(), mode);
        ::chmod(QFile::encodeName(p).constData(), mode);
    };
    const struct {
        const char* what;
        std::function<QString()> make;  // the folder to check
        const char* reason;             // nullptr: taken
        bool needsRoot;
    } cases[] = {
        {"a foreign folder",
         [&] {
             mkdirMode(path("foreign"), 0700);
             // chown's result is ignored; a gid of -1 leaves the group as it is.
             [[maybe_unused]] int rc = ::chown(QFile::encodeName(path("foreign")).constData(),
                                               other, static_cast<gid_t>(-1));
             return path("foreign");
         },
         "it belongs to another user", true},
        {"a folder others may enter",
         [&] {
             mkdirMode(path("open"), 0755);
             return path("open");
         },
         "others may enter it (mode 755)", false},
        {"a file",
         [&] {
             QFile file(path("file"));
             file.open(QIODevice::WriteOnly);
             return path("file");
         },
         "it is not a folder", false},
        {"a link to a private folder",
         [&] {
             mkdirMode(path("real"), 0700);
             // Even a link to a private folder is refused as not a folder, so the check looks at
             // the link itself and does not follow it.
             [[maybe_unused]] int rc = ::symlink(QFile::encodeName(path("real")).constData(),
                                                 QFile::encodeName(path("link")).constData());
             return path("link");
         },
         "it is not a folder", false},
        {"in a folder anyone may write into",
         [&] {
             mkdirMode(path("public"), 0777);
             // The link folder itself is never made; its parent's mode 777 alone is enough to
             // refuse it.
             return path("public/qvmirelta-link");
         },
         "anyone may replace it (its parent folder has mode 777)", false},
        {"in a folder of another user",
         [&] {
             mkdirMode(path("theirs"), 0755);
             [[maybe_unused]] int rc = ::chown(QFile::encodeName(path("theirs")).constData(), other,
                                               static_cast<gid_t>(-1));
             return path("theirs/qvmirelta-link");
         },
         "its parent folder belongs to another user", true},
        {"in a sticky folder anyone may write into, as /tmp",
         [&] {
             // The sticky bit keeps others from removing or renaming entries they do not own, so a
             // folder in such a parent is accepted, as it would be in /tmp.
             mkdirMode(path("sticky"), 01777);
             return path("sticky/qvmirelta-link");
         },
         nullptr, false},
        {"a relative path", [] { return QStringLiteral("qvmirelta-link"); },
         "it is not an absolute path", false},
        {"no folder at all", [] { return QString(); },
         "XDG_RUNTIME_DIR is not set and there is no home folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;  // only root can give a folder away
        }
        // make runs only for cases that are not skipped, so a skipped case leaves nothing on disk.
        const QString folder = c.make();
        QString why;
        const QString taken = PrepareLinkFolder(folder, &why);
        // An accepted folder comes back with a trailing slash. A refused one comes back empty,
        // with the reason in why matched word for word.
        if (c.reason == nullptr) {
            EXPECT_EQ(taken, folder + QLatin1Char('/')) << why.toStdString();
        } else {
            EXPECT_TRUE(taken.isEmpty());
            EXPECT_EQ(why, QString::fromLatin1(c.reason));
        }
    }
    // Nothing of ours was written into what was refused.
    EXPECT_TRUE(QDir(path("foreign")).isEmpty() || !root);
    // The refused folders under theirs and public must not have been created.
    EXPECT_FALSE(QFile::exists(path("theirs/qvmirelta-link")));
    EXPECT_FALSE(QFile::exists(path("public/qvmirelta-link")));
}

}  // namespace
}  // namespace qvm
