// ID3v2 tags as they come in timed ID3 streams: the title and artist frames
// in every text encoding and tag version, and tags whose sizes cannot be
// trusted.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/Id3Frames.h"

namespace qvm::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::literals;

// Copies each char as one byte; with an "sv" literal, embedded NULs such as the one in "owner\0ts"
// stay in the bytes.
Bytes B(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Joins the parts in the order given, so the builders below read in the same order as the bytes
// they lay down.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Big-endian four-byte size. The sync-safe form keeps 7 bits per byte with the top bit clear, so
// 200 becomes 00 00 01 48 rather than 00 00 00 C8, and 0x0FFFFFFF is the largest value it holds.
Bytes Size4(std::uint32_t v, bool syncSafe) {
    if (syncSafe) {
        return {static_cast<std::uint8_t>((v >> 21) & 0x7F),
                static_cast<std::uint8_t>((v >> 14) & 0x7F),
                static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
    }
    // Plain 8-bit bytes, used for 2.3 frame sizes and for the 2.3 extended header's size.
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A 2.3 or 2.4 frame: id, size, flags, body (`claimed`: a size that lies).
Bytes Frame(int version, std::string_view id, const Bytes& body, std::uint8_t format = 0,
            std::optional<std::uint32_t> claimed = std::nullopt) {
    // The frame size is sync-safe only for version 4. The first flag byte is always 0 and `format`
    // fills the second, whose bits the cases use for 2.3 encryption (0x40) and for 2.4
    // unsynchronisation plus data length indicator (0x03).
    return Cat({B(id),
                Size4(claimed.value_or(static_cast<std::uint32_t>(body.size())), version == 4),
                Bytes{0, format}, body});
}

// The revision byte is 0 and the tag size is always sync-safe. The flags used below are 0x80 for
// whole-tag unsynchronisation and 0x40 for an extended header.
Bytes Tag(int version, const Bytes& frames, std::uint8_t flags = 0,
          std::optional<std::uint32_t> claimed = std::nullopt) {
    return Cat({B("ID3"), Bytes{static_cast<std::uint8_t>(version), 0, flags},
                Size4(claimed.value_or(static_cast<std::uint32_t>(frames.size())), true), frames});
}

// The leading byte selects the encoding: 0 is ISO-8859-1, 1 is UTF-16 with a byte order mark, 2 is
// UTF-16BE and 3 is UTF-8.
Bytes Text(std::uint8_t encoding, const Bytes& text) {
    return Cat({Bytes{encoding}, text});
}

// A nullopt title or artist means that frame was not read. `found` false means the parser returns
// no result at all.
struct Case {
    const char* what;
    Bytes tag;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    bool found = true;
};

TEST(Id3Frames, TitleAndArtistFromEveryEncodingVersionAndDamagedTag) {
    // Each ISO-8859-1 byte E9 must come out as the two UTF-8 bytes C3 A9.
    const Bytes latin = Text(0, B("Caf\xe9 Ol\xe9"));
    // After the FF FE mark come 'H' and 'i', then the pair D83D DE00 for U+1F600, which encodes as
    // F0 9F 98 80, then a two-byte terminator.
    const Bytes utf16le = Text(1, Bytes{0xFF, 0xFE, 'H', 0, 'i', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0});
    const Bytes utf16be = Text(1, Bytes{0xFE, 0xFF, 0, 'H', 0, 'i', 0x04, 0x1F});
    // Without a mark the bytes are read big-endian, so 00 E9 gives U+00E9, which is C3 A9.
    const Bytes utf16noBom = Text(2, Bytes{0, 'B', 0, 'E', 0x00, 0xE9});
    const Bytes utf8 = Text(3, B("\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f"));
    // The 2.2 size 20 is two headers of 6 bytes (3-byte id, 3-byte size) plus two 4-byte bodies.
    // In the unsynchronised cases the 00 after each FF is dropped, which is why the 2.3 frame
    // claims 3 bytes and the 2.4 length indicator says 4. A tag size of 4 does not even cover the
    // 10-byte frame header.
    const Case cases[] = {
        {"2.4, ISO-8859-1 title and UTF-8 artist",
         Tag(4, Cat({Frame(4, "TIT2", latin), Frame(4, "TPE1", utf8)})), "Caf\xc3\xa9 Ol\xc3\xa9",
         "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f"},
        {"2.3, UTF-16 little-endian with a pair of surrogates", Tag(3, Frame(3, "TIT2", utf16le)),
         "Hi\xf0\x9f\x98\x80", std::nullopt},
        {"2.3, UTF-16 big-endian by its byte order mark", Tag(3, Frame(3, "TPE1", utf16be)),
         std::nullopt, "Hi\xd0\x9f"},
        {"2.4, UTF-16BE without a mark", Tag(4, Frame(4, "TIT2", utf16noBom)), "BE\xc3\xa9",
         std::nullopt},
        {"2.2, three-letter frames",
         Cat({B("ID3"), Bytes{2, 0, 0}, Size4(2 * 6 + 4 + 4, true), B("TT2"), Bytes{0, 0, 4},
              Text(0, B("Two")), B("TP1"), Bytes{0, 0, 4}, Text(0, B("One"))}),
         "Two", "One"},
        {"several strings in a frame: the first",
         Tag(4, Frame(4, "TIT2", Text(3, Bytes{'A', 0, 'B'}))), "A", std::nullopt},
        {"other frames before, padding after",
         Tag(4, Cat({Frame(4, "PRIV", B("com.apple.streaming.transportStreamTimestamp")),
                     Frame(4, "TIT2", Text(3, B("After"))), Bytes(20, 0)})),
         "After", std::nullopt},
        {"only a timestamp frame: nothing", Tag(4, Frame(4, "PRIV", B("owner\0ts"sv))),
         std::nullopt, std::nullopt, false},
        {"a frame larger than the tag ends the walk, earlier frames stay",
         Tag(4, Cat({Frame(4, "TPE1", Text(0, B("Kept"))),
                     Frame(4, "TIT2", Text(0, B("Lost")), 0, 0x0FFFFFFF)})),
         std::nullopt, "Kept"},
        {"a header that claims more than the bytes: what is there",
         Tag(3, Frame(3, "TIT2", Text(0, B("Short"))), 0, 100000), "Short", std::nullopt},
        {"a header that claims less: the frame past it is not read",
         Tag(3, Frame(3, "TIT2", Text(0, B("Cut"))), 0, 4), std::nullopt, std::nullopt, false},
        {"an unknown encoding gives an empty title", Tag(4, Frame(4, "TIT2", Text(7, B("x")))), "",
         std::nullopt},
        {"an empty frame body", Tag(4, Frame(4, "TIT2", Bytes{})), "", std::nullopt},
        {"2.4 unsynchronised frame with a data length indicator",
         Tag(4,
             Frame(4, "TIT2", Cat({Size4(4, true), Text(0, Bytes{'y', 0xFF, 0x00, 0xFF})}), 0x03)),
         "y\xc3\xbf\xc3\xbf", std::nullopt},
        {"2.3 whole-tag unsynchronisation",
         Tag(3, Frame(3, "TIT2", Text(0, Bytes{'z', 0xFF, 0x00}), 0, 3), 0x80), "z\xc3\xbf",
         std::nullopt},
        {"2.3 extended header is skipped",
         Tag(3, Cat({Size4(6, false), Bytes(6, 0), Frame(3, "TIT2", Text(0, B("Ext")))}), 0x40),
         "Ext", std::nullopt},
        {"an extended header larger than the tag", Tag(4, Size4(500, true), 0x40), std::nullopt,
         std::nullopt, false},
        {"encrypted frames are not read", Tag(3, Frame(3, "TIT2", Text(0, B("Secret")), 0x40)),
         std::nullopt, std::nullopt, false},
        {"not an ID3 tag", B("ID4\x04\x00\x00\x00\x00\x00\x10TIT2"sv), std::nullopt, std::nullopt,
         false},
        {"a bare header", B("ID3\x04\x00\x00\x00\x00\x00\x00"sv), std::nullopt, std::nullopt,
         false},
        {"a frame header cut short", Tag(4, B("TIT2\x00\x00"sv)), std::nullopt, std::nullopt,
         false},
    };
    // ASSERT stops the loop at the first wrong `found`, because comparing fields after that would
    // mean nothing.
    for (const Case& c : cases) {
        const std::optional<Id3Text> got = ParseId3Tag(c.tag);
        ASSERT_EQ(got.has_value(), c.found) << c.what;
        if (got) {
            EXPECT_EQ(got->title, c.title) << c.what;
            EXPECT_EQ(got->artist, c.artist) << c.what;
        }
    }
}

// The cut packet keeps the flags byte, the sync-safe size and the frames. The "ID3" letters and
// the two version bytes are gone.
TEST(Id3Frames, TimedTagsWholeOrWithoutTheFiveBytesTheDemuxerTakes) {
    const Bytes tag24 =
        Tag(4, Cat({Frame(4, "TIT2", Text(3, B("Song"))), Frame(4, "TPE1", Text(3, B("Band")))}));
    const Bytes body23 = Frame(3, "TIT2", Text(1, Bytes{0xFF, 0xFE, 'O', 0, 'k', 0}));
    const Bytes cut24(tag24.begin() + 5, tag24.end());
    const Bytes tag23 = Tag(3, body23);
    const Bytes cut23(tag23.begin() + 5, tag23.end());
    // The cut form must hold exactly as many bytes as its size states: one extra byte or one
    // missing byte rejects it. So does a flags byte with bits the parser does not use.
    const struct {
        const char* what;
        Bytes packet;
        std::optional<std::string> title;
    } cases[] = {
        {"whole", tag24, "Song"},
        {"cut, 2.4", cut24, "Song"},
        {"cut, 2.3", cut23, "Ok"},
        {"cut, with a byte more than its size says", Cat({cut24, Bytes{0}}), std::nullopt},
        {"cut, a byte short", Bytes(cut24.begin(), cut24.end() - 1), std::nullopt},
        {"flags with unused bits", Cat({Bytes{0x0F}, Bytes(cut24.begin() + 1, cut24.end())}),
         std::nullopt},
        {"too short", Bytes{0, 0, 0}, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Id3Text> got = ParseTimedId3(c.packet);
        EXPECT_EQ(got.has_value(), c.title.has_value()) << c.what;
        // The title is compared only when both sides have one, so a rejected packet is judged by
        // `has_value` alone.
        if (got && c.title) {
            EXPECT_EQ(got->title, c.title) << c.what;
        }
    }
    // Checks the artist as well, from the 2.4 tag's second frame.
    EXPECT_EQ(ParseTimedId3(cut24)->artist, "Band");
}

TEST(Id3Frames, OddTrailingByteAndLoneSurrogatesDoNotReadPastTheText) {
    // A lone high surrogate at the end and an odd last byte: a replacement
    // character, and nothing from beyond the span.
    const Bytes body = {1, 0xFF, 0xFE, 'a', 0, 0x3D, 0xD8, 'b'};
    EXPECT_EQ(DecodeId3Text(body), "a\xef\xbf\xbd");
    // An empty span has no encoding byte and yields an empty string.
    EXPECT_EQ(DecodeId3Text({}), "");
}

}  // namespace
}  // namespace qvm::audio
