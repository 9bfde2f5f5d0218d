#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/Interrupter.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qvm::audio {

class NestedInputs;

// Lets the stream's reader hold back a read from the network. Called on the
// reader thread before a read of the HTTP body that follows one which had to
// wait for data (the reader has caught up with the live edge).
class ReadPacer {
  public:
    virtual ~ReadPacer() = default;
    virtual void beforeNetworkRead() = 0;
};

// An opened, demuxed and decodable stream, with its first frame decoded.
// Owns every FFmpeg object of the stream; used by one thread at a time (the
// connect thread while opening, then the reader).
class InputSource {
  public:
    InputSource();
    ~InputSource();
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    Interrupter& interrupter() { return *m_interrupter; }
    AVFormatContext* format() const { return m_format; }
    AVCodecContext* codec() const { return m_codec; }
    int streamIndex() const { return m_streamIndex; }
    // The frame decoded while opening; more may wait in the decoder.
    AVFrame* firstFrame() const { return m_firstFrame; }
    std::uint32_t rate() const { return m_rate; }
    std::uint32_t chans() const { return m_chans; }
    const std::vector<std::string>& icyLines() const { return m_icy; }
    const std::vector<std::string>& httpLines() const { return m_httpLines; }
    const std::string& meta() const { return m_meta; }

    // The latest ICY metadata packet ("StreamTitle='…';"), empty when none.
    std::string pollMeta() const;
    // Bytes of the HTTP body read so far (0 for HLS). Reader thread.
    std::uint64_t networkBytes() const;
    // Closes the connection and the demuxer once nothing more will be read:
    // a server whose stream has been given up on is not read any further,
    // also while the stream itself is kept for its owner. Reader thread.
    void closeNetwork();
    // A live stream (a radio's), not a file or a finished HLS playlist: it has
    // no known length.
    bool live() const { return m_live; }
    bool hls() const { return m_hls; }
    // The address the audio came from in the end (a playlist's entry rather
    // than the playlist), to connect to again.
    const std::string& url() const { return m_url; }

    // Installs the reader's pacer (null removes it). Only HTTP bodies are
    // paced: an HLS demuxer fetches whole segments and waits on its own.
    void setReadPacer(ReadPacer* pacer);

  private:
    friend class InputOpener;

    std::unique_ptr<Interrupter> m_interrupter;
    std::unique_ptr<NestedInputs> m_nested;  // what the demuxer opens by itself
    AVIOContext* m_top = nullptr;            // an HLS demuxer's first playlist
    AVIOContext* m_http = nullptr;           // the HTTP connection (ICY options live here)
    AVIOContext* m_io = nullptr;             // what the demuxer reads (replays sniffed bytes)
    void* m_replay = nullptr;                // state behind m_io
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_firstFrame = nullptr;
    int m_streamIndex = -1;
    std::uint32_t m_rate = 0;
    std::uint32_t m_chans = 0;
    bool m_live = true;
    bool m_hls = false;
    std::string m_url;
    std::vector<std::string> m_icy;
    std::vector<std::string> m_httpLines;
    std::string m_meta;
};

// The engine's error code for a refusal an Interrupter recorded, kErrOk for
// none.
std::int32_t RefusalError(Interrupter::Reason refusal);

// Sample rates the engine plays; others are an unsupported format.
inline constexpr std::uint32_t kMinPlayableRate = 8000;
inline constexpr std::uint32_t kMaxPlayableRate = 192000;
bool PlayableRate(std::uint32_t rate);

// The ICY header lines of FFmpeg's "icy_metadata_headers" block ("icy-name:
// Radio\nicy-br: 128\n"), as the server sent them ("icy-name:Radio"): one
// per line, without line ends (any CR before the LF included), the blank
// FFmpeg puts after the first colon removed, empty lines left out.
std::vector<std::string> IcyHeaderLines(const std::string& block);

// Opens a URL (HTTP/HTTPS stream, playlist file, or HLS when `hls`), within
// the configured time-outs; gives up within FFmpeg's 100 ms poll when `abort`
// turns true. On failure returns null and sets `error`. A non-zero `cap`
// bounds the whole open besides.
std::unique_ptr<InputSource> OpenInput(const std::string& url, bool hls, const NetConfig& config,
                                       const std::atomic<bool>* abort, std::int32_t& error,
                                       std::chrono::milliseconds cap = {});

}  // namespace qvm::audio
