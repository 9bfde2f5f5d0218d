#pragma once

#include <cstddef>
#include <cstdint>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace qvm::audio {

class Interrupter;

// Whatever a demuxer opens by itself (an HLS demuxer's master and media
// playlists, each reload of them, segments and keys; anything a probed
// demuxer would fetch) is opened here, through the format context's io_open
// hook, with the same rules as the stream itself:
// - http and https only (and FFmpeg's "crypto" over them, for encrypted
//   segments): never a local file, whatever a playlist names;
// - the connection's options (time-outs, user agent, certificate checks) of
//   the stream's own;
// - a playlist (a document that starts with "#EXTM3U") bounded in bytes and
//   in entries: a server that sends one without end costs a few megabytes,
//   not gigabytes, on every try.
// A refusal is recorded in the Interrupter, which then stops FFmpeg at its
// next poll, so that the open or the stream ends with that reason.
//
// Used by the thread that runs the format context (the connect thread, then
// the reader); must outlive the format context it is installed on.
class NestedInputs {
  public:
    // Beyond these a playlist is refused: hours of segments fit well within
    // them (a six-hour window of two-second segments is 10,800 entries).
    static constexpr std::size_t kMaxPlaylistBytes = 2 << 20;
    static constexpr std::uint32_t kMaxPlaylistEntries = 20000;

    // `defaults` (copied) are the options of every open, unless the demuxer
    // sets its own.
    NestedInputs(Interrupter& interrupter, const AVDictionary* defaults);
    ~NestedInputs();
    NestedInputs(const NestedInputs&) = delete;
    NestedInputs& operator=(const NestedInputs&) = delete;

    // Takes over `fmt`'s io_open and io_close2.
    void install(AVFormatContext* fmt);
    // Opens the top input of `fmt` by the same rules, for a caller that
    // hands it over as custom I/O; close it with closeInput() once the format
    // context is closed.
    int openInput(AVFormatContext* fmt, AVIOContext** pb, const char* url, AVDictionary** options);
    static void closeInput(AVIOContext** pb);

  private:
    static int ioOpen(AVFormatContext* fmt, AVIOContext** pb, const char* url, int flags,
                      AVDictionary** options);
    static int ioClose(AVFormatContext* fmt, AVIOContext* pb);

    Interrupter& m_irq;
    AVDictionary* m_defaults = nullptr;
    int (*m_close)(AVFormatContext*, AVIOContext*) = nullptr;
};

// Whether `url` may be opened for a stream: http or https, directly or under
// FFmpeg's "crypto".
bool NetworkUrl(const char* url);

// What may carry a stream at any depth, for FFmpeg's protocol_whitelist
// ("httpproxy" is FFmpeg's tunnel for https when http_proxy is set).
inline constexpr const char* kNetworkProtocols = "http,https,tcp,tls,crypto,httpproxy";

}  // namespace qvm::audio
