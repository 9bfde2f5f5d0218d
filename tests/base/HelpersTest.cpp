/*
 * Checks the small free helpers one at a time, calling each directly on literals or on a fresh
 * test::TempDir and comparing what it returns. No test shares state with another or depends on the
 * order they run in.
 */
#include "base/Helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "support/TempDir.h"

namespace qvm {
namespace {

TEST(AddTrailingBackslash, AppendsTheSeparatorOnce) {
    EXPECT_EQ(AddTrailingBackslash(QStringLiteral("/opt/qvm")), QStringLiteral("/opt/qvm/"));
    EXPECT_EQ(AddTrailingBackslash(QStringLiteral("/opt/qvm/")), QStringLiteral("/opt/qvm/"));
    // An empty path stays empty rather than becoming a lone separator.
    EXPECT_EQ(AddTrailingBackslash(QString()), QString());
}

TEST(ForceFolders, CreatesEveryMissingFolder) {
    test::TempDir dir;
    const QString deep = dir.file(QStringLiteral("Log/2024/03"));
    EXPECT_TRUE(ForceFolders(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(ForceFolders(deep)) << "an existing folder is fine";
    // A trailing separator on a folder that already exists still counts as success.
    EXPECT_TRUE(ForceFolders(deep + QStringLiteral("/")));
}

TEST(ForceFolders, StopsAtAFolderItCannotCreate) {
    test::TempDir dir;
    dir.write(QStringLiteral("blocker"), "a file where a folder should be");
    const QString path = dir.file(QStringLiteral("a/blocker/b/c"));
    const QString blocked = dir.file(QStringLiteral("blocker/b/c"));
    // The blocker is a plain file, so blocker/b cannot be made, and nothing beneath it may appear.
    EXPECT_FALSE(ForceFolders(blocked));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("blocker/b"))));
    // Under a folder that does not exist yet, blocker is only a name, so every level is created;
    // the failure above comes from the file and not from the name.
    EXPECT_TRUE(ForceFolders(path));
}

TEST(FreeRecordList, EmptiesAndOptionallyDropsTheList) {
    auto list = std::make_unique<std::vector<std::unique_ptr<int>>>();
    list->push_back(std::make_unique<int>(1));
    list->push_back(std::make_unique<int>(2));
    // With false, the list object survives, emptied and still usable; with true, the owning
    // pointer is reset.
    FreeRecordList(list, false);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    list->push_back(std::make_unique<int>(3));
    EXPECT_EQ(list->size(), 1u);
    FreeRecordList(list, true);
    EXPECT_FALSE(list);
    // An already null list is expected to be left alone without a crash.
    FreeRecordList(list, true);  // no list: nothing happens
}

TEST(Power10, TurnsDecibelsIntoFactors) {
    EXPECT_NEAR(Power10(2.0), 100.0, 1e-9);
    // Power10(x) gives 10 to the x: 2 gives 100, -1 gives 0.1 and 0 gives exactly 1.
    EXPECT_NEAR(Power10(-1.0), 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(Power10(0.0), 1.0);
}

TEST(CutUtf8, NeverSplitsACharacter) {
    const QString text = QStringLiteral("a\u00e4\u20ac");  // 1 + 2 + 3 bytes
    EXPECT_EQ(CutUtf8(text, 6), text);
    // The text is 6 bytes (a, then ä at bytes 2 to 3, then € at bytes 4 to 6). A limit of 5 or 3
    // keeps a and ä, and a limit of 2 falls inside ä and keeps only a.
    EXPECT_EQ(CutUtf8(text, 5), QStringLiteral("a\u00e4"));
    EXPECT_EQ(CutUtf8(text, 3), QStringLiteral("a\u00e4"));
    EXPECT_EQ(CutUtf8(text, 2), QStringLiteral("a"));
    EXPECT_EQ(CutUtf8(text, 0), QString());
}

TEST(CompareText, IgnoresAsciiCaseOnly) {
    EXPECT_EQ(CompareText(QStringLiteral("Deutsch.lng"), QStringLiteral("deutsch.LNG")), 0);
    EXPECT_LT(CompareText(QStringLiteral("abc"), QStringLiteral("ABD")), 0);
    // With equal prefixes, the longer string sorts after.
    EXPECT_GT(CompareText(QStringLiteral("abcd"), QStringLiteral("ABC")), 0);
    // Only a to z map to A to Z, so ä is left as it is.
    EXPECT_EQ(AsciiUpper(QStringLiteral("a\u00e4z")), QStringLiteral("A\u00e4Z"));
}

TEST(ExecutableFolder, EndsInASeparator) {
    const QString folder = ExecutableFolder();
    EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The executable's own path must lie inside the folder returned.
    EXPECT_TRUE(ExecutablePath().startsWith(folder));
}

}  // namespace
}  // namespace qvm
