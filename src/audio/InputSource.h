#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/InbandTitles.h"
#include "audio/Interrupter.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qvm::audio {

class NestedInputs;
struct ReplayInput;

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
    // The metadata text of a title the packet just read carries in the
    // stream's own data (Ogg comments, timed ID3), empty when none.
    std::string inbandMeta(const AVPacket* packet) { return m_inband.take(packet); }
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

    // An option of the HTTP connection as text ("mime_type",
    // "icy_metadata_headers"), empty when there is none.
    std::string httpOption(const char* name) const;

    std::unique_ptr<Interrupter> m_interrupter;
    std::unique_ptr<NestedInputs> m_nested;  // what the demuxer opens by itself
    AVIOContext* m_top = nullptr;            // an HLS demuxer's first playlist
    AVIOContext* m_http = nullptr;           // the HTTP connection (ICY options live here)
    AVIOContext* m_io = nullptr;             // what the demuxer reads (replays sniffed bytes)
    std::unique_ptr<ReplayInput> m_replay;   // state behind m_io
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
    InbandTitles m_inband;
};

}  // namespace qvm::audio
