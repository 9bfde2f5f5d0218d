#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

namespace qvm::test {

// A title a stream names from `at` seconds on.
struct TimedTitle {
    double at = 0.0;
    std::string title;
    std::string artist;
};

// An ID3v2.4 tag with a UTF-8 "TIT2" and "TPE1" frame (each left out when
// empty).
std::vector<std::uint8_t> Id3TitleTag(const std::string& title, const std::string& artist);

// An MPEG-TS stream holding nothing but a timed ID3 stream (stream type 0x15
// with its ID3 metadata descriptor) with one tag per title, stamped with its
// time. The ffmpeg CLI can copy such a stream into HLS segments beside the
// audio it encodes, but has no other way of making one. The tags are written
// inside metadata cells, the form FFmpeg's demuxer unwraps whole.
QByteArray TimedId3Stream(const std::vector<TimedTitle>& titles);

}  // namespace qvm::test
