#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace qvm::audio {

// How a station would name the piece: "Artist - Title", or whichever of the
// two has text; empty when neither has.
std::string JoinArtistTitle(std::string_view artist, std::string_view title);

// The metadata text a title is handed on in, "StreamTitle='…';", the way an
// ICY server sends it, so that every stream's title takes one path. Its reader
// keeps quotes and semicolons in a title, except where a quote and a semicolon
// are followed by what looks like the next field ("';Name="): that quote is
// written as a typographic apostrophe. Control characters become blanks; the
// title is cut to `maxBytes` at a UTF-8 character boundary.
std::string StreamTitleText(std::string_view title, std::size_t maxBytes = 1024);

// Titles a stream carries inside its own data rather than beside it: the
// comments of an Ogg stream (Vorbis, Opus, FLAC; each link of a chained
// stream brings its own) and the timed ID3 tags of MPEG-TS (HLS segments).
// Reader thread (the connect thread while opening).
class InbandTitles {
  public:
    // The data streams of `fmt` whose packets are ID3 tags that go with the
    // audio stream: they must be read, not discarded. In an HLS stream only
    // those of the audio's variant, so that no other variant is fetched.
    static std::vector<int> Id3Streams(const AVFormatContext* fmt, int audioIndex);

    // Once the audio stream is picked.
    void attach(AVFormatContext* fmt, int audioIndex);
    // The title the stream starts with, as metadata text; empty when it
    // names none.
    std::string initial();
    // After each packet read: the metadata text of the title it brings, empty
    // when none. A link or tag without title or artist gives an empty title.
    std::string take(const AVPacket* packet);

  private:
    std::string fromStream();
    // What of a comment's value the newest link brought; `seen` is the
    // value before and becomes `now`.
    std::string newPart(std::string& seen, std::string_view now);

    AVFormatContext* m_format = nullptr;
    int m_audio = -1;
    bool m_comments = false;  // the demuxer reads Ogg comments
    std::vector<int> m_id3;
    // The stream's artist and title comments as last read.
    std::string m_artist;
    std::string m_title;
    bool m_first = false;  // reading the comments the stream starts with
};

// Titles waiting for the audio they belong to: a title read with the stream's
// data is announced when the audio read just before it is played, not when
// the reader, running ahead by what its ring holds (with HLS whole segments),
// comes across it. Positions are bytes through the ring. At most kMax titles
// wait; beyond that the oldest goes, its successor being due before it is
// heard anyway.
class TitleQueue {
  public:
    static constexpr std::size_t kMax = 32;

    void push(std::uint64_t atByte, std::string text);
    // The newest title whose position the ring's reading has reached (those
    // before it are passed over), empty when none is due.
    std::string due(std::uint64_t readBytes);
    // All that wait, newest last: when the stream's audio ends.
    std::vector<std::string> takeAll();
    bool empty() const { return m_waiting.empty(); }

  private:
    struct Waiting {
        std::uint64_t at;
        std::string text;
    };
    std::deque<Waiting> m_waiting;
};

}  // namespace qvm::audio
