/*
 * Owns the stream's FFmpeg objects and frees them. The destructor frees the decoded frame and the
 * decoder, then closes the network. closeNetwork() closes the demuxer first, since it reads
 * through the custom I/O. After that go the nested inputs, the I/O context with its buffer, the
 * HTTP connection and the replay state. Connection options are read from the HTTP context by name.
 */
#include "audio/InputSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "audio/NestedInputs.h"
#include "audio/ReplayInput.h"

namespace qvm::audio {

InputSource::InputSource() : m_interrupter(std::make_unique<Interrupter>()) {}

InputSource::~InputSource() {
    av_frame_free(&m_firstFrame);
    avcodec_free_context(&m_codec);
    closeNetwork();
}

void InputSource::closeNetwork() {
    if (m_format != nullptr) {
        avformat_close_input(&m_format);  // custom I/O is closed below
    }
    NestedInputs::closeInput(&m_top);
    m_nested.reset();
    if (m_io != nullptr) {
        // avio_context_free leaves the buffer alone, so it is freed first.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_http != nullptr) {
        avio_closep(&m_http);
    }
    m_replay.reset();
}

std::uint64_t InputSource::networkBytes() const {
    // With no replay state (HLS), the count is 0.
    return m_replay ? m_replay->bytes.load(std::memory_order_relaxed) : 0;
}

void InputSource::setReadPacer(ReadPacer* pacer) {
    if (m_replay) {
        m_replay->pacer = pacer;
    }
}

std::string InputSource::pollMeta() const {
    return httpOption("icy_metadata_packet");
}

std::string InputSource::httpOption(const char* name) const {
    std::uint8_t* value = nullptr;
    if (m_http == nullptr || av_opt_get(m_http, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 ||
        value == nullptr) {
        return {};
    }
    std::string out(reinterpret_cast<const char*>(value));
    // av_opt_get hands back a heap copy of the value, which the caller must free.
    av_free(value);
    return out;
}

}  // namespace qvm::audio
