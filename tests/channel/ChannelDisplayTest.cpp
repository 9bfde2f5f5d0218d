// The look of a channel's status, which the page and the screenshots show:
// decided by the display from the status alone.

#include "channel/ChannelDisplay.h"

#include <gtest/gtest.h>

#include "channel/Channel.h"
#include "lang/LanguageKeys.h"

namespace qvm {
namespace {

TEST(ChannelDisplay, EachStatusHasItsWordAndColour) {
    struct Case {
        ChannelStatus status;
        bool silent;
        const char* word;
        QColor color;
        std::uint8_t deadSide = TDeadSide::None;
    };
    const Case cases[] = {
        {ChannelStatus::Stop, false, "Stop", QColor(0, 0, 0)},
        {ChannelStatus::Connect, false, "Connect", QColor(128, 128, 0)},
        {ChannelStatus::Buffer, false, "Buffer", QColor(128, 128, 0)},
        {ChannelStatus::Play, false, "Online", QColor(0, 128, 0)},
        {ChannelStatus::Play, true, "Silence", QColor(128, 128, 0)},
        {ChannelStatus::Error, false, "Error", QColor(255, 0, 0)},
        // A dead stereo side shows while the channel plays; silence of the
        // whole signal goes before it.
        {ChannelStatus::Play, false, "Left silent", QColor(128, 128, 0), TDeadSide::Left},
        {ChannelStatus::Play, false, "Right silent", QColor(128, 128, 0), TDeadSide::Right},
        {ChannelStatus::Play, true, "Silence", QColor(128, 128, 0), TDeadSide::Right},
        {ChannelStatus::Buffer, false, "Buffer", QColor(128, 128, 0), TDeadSide::Left},
    };
    for (const Case& c : cases) {
        const StatusLook look = StatusLookOf(c.status, c.silent, c.deadSide);
        EXPECT_EQ(look.word.englishText(), QString::fromLatin1(c.word)) << c.word;
        EXPECT_EQ(look.color, c.color) << c.word;
    }
}

}  // namespace
}  // namespace qvm
