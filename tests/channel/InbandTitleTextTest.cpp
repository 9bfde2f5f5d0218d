// Titles a stream carries in its own data travel to the channel as metadata
// text: whatever the title holds, the channel's reader of that text must give
// it back whole.
#include <gtest/gtest.h>

#include <string>

#include "audio/InbandTitles.h"
#include "channel/StreamText.h"

namespace qvm {
namespace {

TEST(InbandTitleText, TitlesWithQuotesAndSemicolonsComeBackWhole) {
    const struct {
        std::string title;
        std::string expected;  // what the channel reads back
    } cases[] = {
        {"Artist - Title", "Artist - Title"},
        {"Guns N' Roses - Don't Cry", "Guns N' Roses - Don't Cry"},
        {"Third; semi", "Third; semi"},
        {"Tom';s Diner", "Tom';s Diner"},
        {"It's';", "It's';"},
        {"'; ';'", "'; ';'"},
        {"Ends with a quote'", "Ends with a quote'"},
        {"StreamTitle='inner';", "StreamTitle='inner';"},
        {"Caf\xc3\xa9 \xe2\x80\x94 Na\xc3\xafve", "Caf\xc3\xa9 \xe2\x80\x94 Na\xc3\xafve"},
        // The one form the reader would end the title at: a quote, a
        // semicolon and what looks like the next field. The quote turns
        // typographic; nothing after it is lost.
        {"Mix';StreamUrl='x", "Mix\xe2\x80\x99;StreamUrl='x"},
        {"A';b=c", "A\xe2\x80\x99;b=c"},
        {"Line\nbreak\ttab", "Line break tab"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string meta = audio::StreamTitleText(c.title);
        EXPECT_EQ(ParseStreamTitle(meta), c.expected) << meta;
    }
}

TEST(InbandTitleText, LongTitlesAreCutAtACharacterBoundary) {
    const std::string title = std::string(9, 'a') + "\xc3\xa9\xc3\xa9";  // 13 bytes
    EXPECT_EQ(ParseStreamTitle(audio::StreamTitleText(title, 10)), std::string(9, 'a'));
    EXPECT_EQ(ParseStreamTitle(audio::StreamTitleText(title, 11)),
              std::string(9, 'a') + "\xc3\xa9");
}

TEST(InbandTitleText, ArtistAndTitleAreJoinedAsAStationWould) {
    EXPECT_EQ(audio::JoinArtistTitle("Artist", "Title"), "Artist - Title");
    EXPECT_EQ(audio::JoinArtistTitle("", "Title"), "Title");
    EXPECT_EQ(audio::JoinArtistTitle("Artist", ""), "Artist");
    EXPECT_EQ(audio::JoinArtistTitle("", ""), "");
}

}  // namespace
}  // namespace qvm
