/*
 * Parses ID3v2 tags for their title and artist text. ParseId3Tag checks the ten-byte header, trims
 * the body to the claimed size, undoes tag-wide unsynchronisation for 2.2 and 2.3, and skips any
 * extended header. It then walks the frames with the layout of the tag's version and decodes title
 * or artist frames through DecodeId3Text, so a later frame of the same kind overwrites an earlier
 * one. ParseTimedId3 accepts a whole tag, or one missing its first five bytes, which it rebuilds
 * and parses as 2.4 and then as 2.3. Each span is cut only after its length has been checked.
 */
#include "audio/Id3Frames.h"

#include <algorithm>
#include <vector>

namespace qvm::audio {

namespace {

// The ID3v2 header is "ID3", a major byte, a revision byte, a flags byte and four size bytes; a
// 2.4 footer has the same length.
constexpr std::size_t kHeaderBytes = 10;

// Reads the bytes most significant first; with three bytes (a 2.2 frame size), 00 01 02 gives 258.
std::uint32_t BigEndian(std::span<const std::uint8_t> b) {
    std::uint32_t v = 0;
    for (const std::uint8_t byte : b) {
        v = (v << 8) | byte;
    }
    return v;
}

// Sizes in the header (and in 2.4 frame headers) use seven bits a byte.
std::uint32_t SyncSafe(std::span<const std::uint8_t> b) {
    // Each byte's high bit is dropped, so 00 00 02 01 gives 2·128+1 = 257, and four bytes give at
    // most 28 bits.
    std::uint32_t v = 0;
    for (const std::uint8_t byte : b) {
        v = (v << 7) | (byte & 0x7F);
    }
    return v;
}

// Undoes the unsynchronisation scheme: every FF 00 was written for an FF.
std::vector<std::uint8_t> Resync(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out;
    out.reserve(in.size());
    // Only a 00 right after an FF is dropped: FF 00 00 becomes FF 00, and an FF at the very end is
    // kept.
    for (std::size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && i + 1 < in.size() && in[i + 1] == 0x00) {
            ++i;
        }
    }
    return out;
}

// Encodes one code point as one to four bytes, chosen by its range; every caller passes a value
// below 0x110000 that is not a lone surrogate.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Two-byte units are read up to a zero unit or the end, and an odd last byte is ignored. A high
// surrogate waits for the next unit: a low one completes the pair, so D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600. Anything else after it, or a low surrogate on its own, yields
// U+FFFD.
std::string FromUtf16(std::span<const std::uint8_t> text, bool bigEndian) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    std::string out;
    std::uint32_t high = 0;  // a high surrogate waiting for its pair
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const std::uint32_t unit = bigEndian ? (std::uint32_t{text[i]} << 8) | text[i + 1]
                                             : (std::uint32_t{text[i + 1]} << 8) | text[i];
        if (unit == 0) {
            break;
        }
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (high != 0) {
                AppendUtf8(out, kReplacement);
            }
            high = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit < 0xE000) {
            AppendUtf8(out, high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00)
                                      : kReplacement);
            high = 0;
            continue;
        }
        if (high != 0) {
            AppendUtf8(out, kReplacement);
            high = 0;
        }
        AppendUtf8(out, unit);
    }
    // A high surrogate left pending at the end, or before a zero unit, still becomes one
    // replacement character.
    if (high != 0) {
        AppendUtf8(out, kReplacement);
    }
    return out;
}

// The frame header per version: 2.2 has a three-byte id and a three-byte size (6 bytes); 2.3 and
// 2.4 have a four-byte id, a four-byte size and two flag bytes (10 bytes).
struct FrameLayout {
    std::size_t idBytes;
    std::size_t headerBytes;
};

}  // namespace

std::string DecodeId3Text(std::span<const std::uint8_t> body) {
    if (body.empty()) {
        return {};
    }
    const std::uint8_t encoding = body[0];
    std::span<const std::uint8_t> text = body.subspan(1);
    switch (encoding) {
        case 0: {  // ISO-8859-1
            std::string out;
            for (const std::uint8_t b : text) {
                if (b == 0) {
                    break;
                }
                // Each Latin-1 byte is its own code point, so 0xE9 becomes the two bytes C3 A9.
                AppendUtf8(out, b);
            }
            return out;
        }
        case 1: {  // UTF-16 with a byte order mark; big-endian without one
            bool bigEndian = true;
            // FF FE means little-endian, while FE FF or no mark means big-endian; either mark is
            // dropped before decoding.
            if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
                bigEndian = false;
                text = text.subspan(2);
            } else if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
                text = text.subspan(2);
            }
            return FromUtf16(text, bigEndian);
        }
        case 2:  // UTF-16BE
            return FromUtf16(text, true);
        case 3: {  // UTF-8
            std::string out;
            for (const std::uint8_t b : text) {
                if (b == 0) {
                    break;
                }
                // UTF-8 is copied as it stands, up to the first zero byte.
                out.push_back(static_cast<char>(b));
            }
            return out;
        }
        default:
            return {};
    }
}

std::optional<Id3Text> ParseId3Tag(std::span<const std::uint8_t> tag) {
    // A tag needs its ten header bytes and the "ID3" marker; anything shorter or different gives
    // nothing.
    if (tag.size() < kHeaderBytes || tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3') {
        return std::nullopt;
    }
    const std::uint8_t version = tag[3];
    const std::uint8_t flags = tag[5];
    // Only majors 2 to 4 are read, and a revision byte of 0xFF is rejected.
    if (version < 2 || version > 4 || tag[4] == 0xFF) {
        return std::nullopt;
    }
    // A size that claims more than there is: the frames there are are read.
    const std::size_t claimed = SyncSafe(tag.subspan(6, 4));
    // With a 300-byte buffer and a claimed size of 5000, the body is the 290 bytes after the
    // header.
    std::span<const std::uint8_t> body =
        tag.subspan(kHeaderBytes, std::min(claimed, tag.size() - kHeaderBytes));
    const bool unsynchronised = (flags & 0x80) != 0;
    std::vector<std::uint8_t> resynced;
    // In 2.4 the tag flag is applied frame by frame further down instead. `resynced` owns the
    // bytes that body then points into, so it must outlive the frame walk.
    if (unsynchronised && version < 4) {
        resynced = Resync(body);
        body = resynced;
    }
    // Flag 0x40 marks an extended header in 2.3 and 2.4, but compression in 2.2.
    if ((flags & 0x40) != 0) {
        if (version == 2) {
            return std::nullopt;  // a compressed 2.2 tag: no scheme was ever defined
        }
        if (body.size() < 4) {
            return std::nullopt;
        }
        // The 2.3 size is plain big-endian and excludes its own four bytes, hence the +4, so 00 00
        // 00 06 skips 10 bytes. The 2.4 size is sync-safe and counts those bytes.
        const std::size_t extended = version == 3 ? std::size_t{BigEndian(body.first(4))} + 4
                                                  : std::size_t{SyncSafe(body.first(4))};
        if (extended > body.size()) {
            return std::nullopt;
        }
        body = body.subspan(extended);
    }

    const FrameLayout layout = version == 2 ? FrameLayout{3, 6} : FrameLayout{4, 10};
    Id3Text found;
    // Each pass reads one frame header, checks its id and size, and moves body past the frame
    // before deciding whether to keep it, so skipped frames still advance the walk.
    while (body.size() >= layout.headerBytes) {
        const std::span<const std::uint8_t> id = body.first(layout.idBytes);
        bool validId = true;
        for (const std::uint8_t c : id) {
            // Ids may hold only upper-case letters and digits; the zero bytes of padding fail this
            // check and end the walk.
            validId = validId && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        }
        if (!validId) {
            break;  // padding, or not a frame
        }
        std::size_t size = 0;
        std::uint8_t format = 0;
        if (version == 2) {
            size = BigEndian(body.subspan(3, 3));
        } else {
            const std::span<const std::uint8_t> sizeBytes = body.subspan(4, 4);
            size = version == 4 ? SyncSafe(sizeBytes) : BigEndian(sizeBytes);
            // Byte 9 is the second flag byte, which holds the format flags; the status byte before
            // it is not read.
            format = body[9];
        }
        // The loop keeps body at least one header long, so this subtraction never goes below zero.
        if (size > body.size() - layout.headerBytes) {
            break;  // runs past the tag
        }
        std::span<const std::uint8_t> data = body.subspan(layout.headerBytes, size);
        body = body.subspan(layout.headerBytes + size);

        const std::string name(id.begin(), id.end());
        const bool isTitle = name == "TIT2" || name == "TT2";
        const bool isArtist = name == "TPE1" || name == "TP1";
        if (!isTitle && !isArtist) {
            continue;
        }
        // 2.3: compressed (0x80) or encrypted (0x40); 2.4: compressed (0x08)
        // or encrypted (0x04). Neither is read.
        if ((version == 3 && (format & 0xC0) != 0) || (version == 4 && (format & 0x0C) != 0)) {
            continue;
        }
        std::vector<std::uint8_t> frameResynced;
        // The group byte comes before the text and is dropped; an empty frame stays empty.
        if (version == 3 && (format & 0x20) != 0) {  // grouping identity
            data = data.empty() ? data : data.subspan(1);
        }
        if (version == 4) {
            if ((format & 0x40) != 0) {  // grouping identity
                data = data.empty() ? data : data.subspan(1);
            }
            if ((format & 0x01) != 0) {  // data length indicator
                // The four-byte length indicator is skipped, not used, and a frame shorter than
                // four bytes becomes empty.
                data = data.size() < 4 ? data.subspan(data.size()) : data.subspan(4);
            }
            // In 2.4, either the tag flag or the frame's 0x02 flag calls for undoing
            // unsynchronisation. `frameResynced` owns the bytes that data then points into.
            if (unsynchronised || (format & 0x02) != 0) {
                frameResynced = Resync(data);
                data = frameResynced;
            }
        }
        (isTitle ? found.title : found.artist) = DecodeId3Text(data);
    }
    // A tag that parsed but held neither frame still gives nothing.
    if (!found.title && !found.artist) {
        return std::nullopt;
    }
    return found;
}

std::optional<Id3Text> ParseTimedId3(std::span<const std::uint8_t> packet) {
    if (packet.size() >= 3 && packet[0] == 'I' && packet[1] == 'D' && packet[2] == '3') {
        return ParseId3Tag(packet);
    }
    // Flags (the low four bits unused), then a size of seven bits a byte.
    constexpr std::size_t kCut = 5;
    // The remainder begins with the flags byte, whose low four bits must be zero, and each size
    // byte must have its high bit clear, as the seven-bit encoding requires.
    if (packet.size() < kCut || (packet[0] & 0x0F) != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < kCut; ++i) {
        if ((packet[i] & 0x80) != 0) {
            return std::nullopt;
        }
    }
    const std::size_t size = SyncSafe(packet.subspan(1, 4));
    // Flag 0x10 means a ten-byte footer follows the body, so size bytes 00 00 00 14 (20) without a
    // footer need exactly 25 bytes in all.
    const std::size_t footer = (packet[0] & 0x10) != 0 ? kHeaderBytes : 0;
    if (size + footer != packet.size() - kCut) {
        return std::nullopt;
    }
    // The version went with the cut: 2.4 (what HLS senders write), else 2.3,
    // whose frame sizes differ only past 127 bytes.
    for (const std::uint8_t version : {std::uint8_t{4}, std::uint8_t{3}}) {
        // The five missing bytes are put back (the marker, the major being tried and a zero
        // revision), so that ParseId3Tag reads the packet as a whole tag.
        std::vector<std::uint8_t> whole = {'I', 'D', '3', version, 0};
        whole.insert(whole.end(), packet.begin(), packet.end());
        if (std::optional<Id3Text> text = ParseId3Tag(whole)) {
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace qvm::audio
