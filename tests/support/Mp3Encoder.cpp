/*
 * Encodes generated sine tones and silence into a continuous MP3 stream with libmp3lame through
 * FFmpeg's send/receive API. open() configures a planar-float context and one frame buffer of the
 * encoder's frame size. addTone() fills that frame and hands each full frame to encodeFrame(),
 * which moves every packet the encoder returns into m_packets for takePacket(). finish() encodes
 * the short last frame and flushes. The destructor drains and discards anything still inside the
 * encoder when finish() was never called. The phase and sample counters carry over between calls,
 * so consecutive tones join without gaps.
 */
#include "support/Mp3Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvm::test {

// Draining only happens for an opened, unfinished encoder. Sending a null frame puts it into flush
// mode, and every packet it returns is dropped.
Mp3Encoder::~Mp3Encoder() {
    // A connection that ends early leaves frames inside libmp3lame, which
    // warns about each one on closing; drain them quietly instead.
    if (m_ctx && m_packet && !m_finished && avcodec_is_open(m_ctx) &&
        avcodec_send_frame(m_ctx, nullptr) == 0) {
        while (avcodec_receive_packet(m_ctx, m_packet) == 0) {
            av_packet_unref(m_packet);
        }
    }
    // Each of these FFmpeg free functions takes a pointer to the pointer and also covers objects
    // that open() allocated before failing.
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
}

std::string Mp3Encoder::open(int sampleRate, int channels, int bitrateKbps) {
    if (channels != 1 && channels != 2) {
        return "channels must be 1 or 2";
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) {
        return "FFmpeg has no libmp3lame encoder";
    }
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet) {
        return "out of memory";
    }
    m_ctx->sample_rate = sampleRate;
    m_ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_ctx->bit_rate = static_cast<std::int64_t>(bitrateKbps) * 1000;
    // The time base of 1/sampleRate makes packet pts and duration count samples of the input.
    m_ctx->time_base = AVRational{1, sampleRate};
    av_channel_layout_default(&m_ctx->ch_layout, channels);
    const int rc = avcodec_open2(m_ctx, codec, nullptr);
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        return "libmp3lame refuses " + std::to_string(sampleRate) + " Hz, " +
               std::to_string(channels) + " channels, " + std::to_string(bitrateKbps) +
               " kbit/s: " + text;
    }
    m_rate = sampleRate;
    // The frame buffer holds exactly one encoder frame, for example 1152 samples for MPEG-1 Layer
    // III, in planar floats with one plane per channel.
    m_frame->nb_samples = m_ctx->frame_size;
    m_frame->format = m_ctx->sample_fmt;
    av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout);
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        return "out of memory";
    }
    return {};
}

int Mp3Encoder::initialPadding() const {
    return m_ctx ? m_ctx->initial_padding : 0;
}

void Mp3Encoder::addTone(double frequency, double amplitude, std::int64_t count,
                         double rightAmplitude) {
    if (!m_ctx || m_finished) {
        return;
    }
    // The phase step in radians per sample. For example, 440 Hz at 44100 Hz gives about 0.0627.
    const double step = 2.0 * std::numbers::pi * frequency / m_rate;
    // The right channel gets its own amplitude only on a stereo or wider layout when
    // rightAmplitude is 0 or more. Otherwise it copies the left.
    const bool ownRight = rightAmplitude >= 0.0 && m_frame->ch_layout.nb_channels > 1;
    const double left = std::max(amplitude, 0.0);
    const double right = ownRight ? rightAmplitude : left;
    const bool silent = frequency <= 0.0 || (left <= 0.0 && right <= 0.0);
    while (count > 0) {
        // After encodeFrame() the encoder may still hold a reference to the buffer.
        // av_frame_make_writable gives the frame an unshared buffer before refilling it.
        if (m_fill == 0 && av_frame_make_writable(m_frame) < 0) {
            return;
        }
        // Fills up to the rest of the current frame. For example, 3000 samples with 1152-sample
        // frames encode two full frames and leave 696 in m_fill.
        const int n = static_cast<int>(std::min<std::int64_t>(count, m_frame->nb_samples - m_fill));
        auto* first = reinterpret_cast<float*>(m_frame->data[0]) + m_fill;
        auto* second = ownRight ? reinterpret_cast<float*>(m_frame->data[1]) + m_fill : nullptr;
        for (int i = 0; i < n; ++i) {
            const double sine = silent ? 0.0 : std::sin(m_phase);
            first[i] = static_cast<float>(left * sine);
            if (second != nullptr) {
                second[i] = static_cast<float>(right * sine);
            }
            // Silence leaves the phase unchanged, so a tone after a silence resumes where the
            // previous tone stopped.
            if (!silent) {
                m_phase += step;
                if (m_phase > 2.0 * std::numbers::pi) {
                    m_phase -= 2.0 * std::numbers::pi;
                }
            }
        }
        // Channels without a computed sample of their own copy the first plane: channel 1 onward
        // when there is no separate right, channel 2 onward when there is one.
        for (int ch = ownRight ? 2 : 1; ch < m_frame->ch_layout.nb_channels; ++ch) {
            std::copy(first, first + n, reinterpret_cast<float*>(m_frame->data[ch]) + m_fill);
        }
        m_fill += n;
        count -= n;
        if (m_fill == m_frame->nb_samples) {
            // pts is the count of samples already encoded, kept in the input timeline.
            m_frame->pts = m_samplesIn;
            encodeFrame(m_frame);
            m_samplesIn += m_fill;
            m_fill = 0;
        }
    }
}

void Mp3Encoder::finish() {
    if (!m_ctx || m_finished) {
        return;
    }
    if (m_fill > 0) {
        // The last frame may be short; the encoder pads it.
        m_frame->nb_samples = m_fill;
        m_frame->pts = m_samplesIn;
        encodeFrame(m_frame);
        m_samplesIn += m_fill;
        m_fill = 0;
    }
    // A null frame flushes the encoder, and encodeFrame() collects the packets it still held.
    encodeFrame(nullptr);
    m_finished = true;
}

void Mp3Encoder::encodeFrame(AVFrame* frame) {
    // A refused frame is dropped without an error. Each packet is copied out and unreferenced, so
    // m_packet can be reused.
    if (avcodec_send_frame(m_ctx, frame) < 0) {
        return;
    }
    while (avcodec_receive_packet(m_ctx, m_packet) == 0) {
        Mp3Packet packet;
        packet.data.assign(m_packet->data, m_packet->data + m_packet->size);
        packet.pts = m_packet->pts;
        packet.duration = m_packet->duration;
        m_packets.push_back(std::move(packet));
        av_packet_unref(m_packet);
    }
}

Mp3Packet Mp3Encoder::takePacket() {
    Mp3Packet packet = std::move(m_packets.front());
    m_packets.pop_front();
    return packet;
}

// Opens a temporary encoder only to test the format. Its destructor releases it right away.
std::string CheckMp3Format(int sampleRate, int channels, int bitrateKbps) {
    Mp3Encoder encoder;
    return encoder.open(sampleRate, channels, bitrateKbps);
}

}  // namespace qvm::test
