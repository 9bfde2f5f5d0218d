#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qvm::audio {

// The title and artist of an ID3v2 tag (versions 2.2, 2.3 and 2.4): the
// "TIT2"/"TT2" and "TPE1"/"TP1" text frames, decoded to UTF-8 from any of the
// four ID3 text encodings. A tag comes from the stream, so every size in it is
// checked against the bytes there are: a frame that claims more than the tag
// holds ends the walk, and what was read so far is kept.
struct Id3Text {
    std::optional<std::string> title;
    std::optional<std::string> artist;
};

// Nothing when the bytes hold no ID3v2 header or no title or artist frame.
std::optional<Id3Text> ParseId3Tag(std::span<const std::uint8_t> tag);

// The tag of a timed ID3 packet as FFmpeg's MPEG-TS demuxer hands it on: a
// whole tag, or one without its first five bytes ("ID3" and the version).
// FFmpeg 5.1 takes the first five bytes of every stream-type-0x15 payload
// for a metadata cell header, which HLS senders (Apple's layout, and
// FFmpeg's own HLS muxer) do not write: such a remainder is known by its
// header size, which matches the bytes after it exactly.
std::optional<Id3Text> ParseTimedId3(std::span<const std::uint8_t> packet);

// The text of one text frame's body (an encoding byte, then the text), as
// UTF-8; a frame holding several strings gives the first. Empty for an
// unknown encoding.
std::string DecodeId3Text(std::span<const std::uint8_t> body);

}  // namespace qvm::audio
