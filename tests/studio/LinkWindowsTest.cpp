// The link folder's names read back into windows: only what the link itself
// names is a window.

#include <gtest/gtest.h>

#include "studio/LinkWindows.h"
#include "support/TempDir.h"

namespace qvm::test {
namespace {

TEST(LinkWindows, OnlyNamesTheLinkMakesAreWindows) {
    struct Case {
        const char* name;
        bool listed;
    };
    const Case cases[] = {
        {"TStudio.0000abcd", true},  {"TQV_Mirelta.ffffffff", true},
        {"TStudio.0000ABCD", false},  // upper case: another file of the same handle
        {"TStudio.0x00abcd", false},  // read as 0xabcd by a number parser
        {"TStudio.+000abcd", false}, {"TStudio. 000abcd", false},
        {"TStudio.-000abcd", false}, {"TStudio.000abcd", false},  // seven digits
        {"TStudio.00000000", false},                              // no window has handle 0
        {".0000abcd", false},                                     // no class
        {"TStudio.0000abcg", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write(QString::fromLatin1(c.name), QByteArray());
        const std::vector<PeerWindow> windows = ListLinkWindows(dir.path());
        ASSERT_EQ(windows.size(), c.listed ? 1u : 0u) << c.name;
        if (c.listed) {
            EXPECT_EQ(LinkSocketPath(dir.path(), windows[0].Handle, windows[0].ClassName),
                      dir.file(QString::fromLatin1(c.name)))
                << c.name << ": the window's socket is the file it was read from";
        }
    }
}

}  // namespace
}  // namespace qvm::test
