/*
 * Turns decoded FFmpeg frames into interleaved signed 16-bit PCM at the rate and channel count
 * given at construction. A frame already in that form comes back as a view of its own data. Any
 * other goes through a libswresample context, rebuilt whenever the frame's format, rate or channel
 * count differs from those it was built for, and is written into a buffer reused from call to
 * call.
 */
#include "audio/SampleConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "audio/NetInput.h"

namespace qvm::audio {

SampleConverter::SampleConverter(std::uint32_t rate, std::uint32_t chans)
    : m_rate(rate), m_chans(chans) {}

SampleConverter::~SampleConverter() {
    swr_free(&m_swr);
}

std::span<const std::uint8_t> SampleConverter::convert(const AVFrame* frame) {
    if (frame == nullptr || frame->nb_samples <= 0) {
        return {};
    }
    const int chans = frame->ch_layout.nb_channels;
    const auto outChans = static_cast<int>(m_chans);
    const auto outRate = static_cast<int>(m_rate);
    // Two bytes a sample, so stereo gives 4 bytes a frame.
    const std::size_t frameBytes = std::size_t{m_chans} * 2;
    if (chans <= 0 || !PlayableRate(static_cast<std::uint32_t>(frame->sample_rate))) {
        return {};  // a stream that changes to an unplayable format mid-way: not audio of ours
    }
    // The span points into the frame's own buffer, so it is only usable while the frame is.
    if (frame->format == AV_SAMPLE_FMT_S16 && chans == outChans && frame->sample_rate == outRate) {
        return {frame->data[0], std::size_t(frame->nb_samples) * frameBytes};
    }
    if (m_swr == nullptr || frame->format != m_swrFormat || frame->sample_rate != m_swrRate ||
        chans != m_swrChans) {
        // The format is fixed by the first frame; should the stream change its
        // rate or channels later, it is converted back to them.
        swr_free(&m_swr);
        AVChannelLayout in;
        AVChannelLayout out;
        av_channel_layout_default(&in, chans);
        av_channel_layout_default(&out, outChans);
        const int rc = swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_S16, outRate, &in,
                                           static_cast<AVSampleFormat>(frame->format),
                                           frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        // On failure m_swr is left null, so the next frame tries the setup again.
        if (rc < 0 || swr_init(m_swr) < 0) {
            swr_free(&m_swr);
            return {};
        }
        m_swrFormat = frame->format;
        m_swrRate = frame->sample_rate;
        m_swrChans = chans;
    }
    // The count also covers samples the resampler still holds from earlier frames, so the buffer
    // is sized for both.
    const int room = swr_get_out_samples(m_swr, frame->nb_samples);
    if (room <= 0) {
        return {};
    }
    m_pcm.resize(std::size_t(room) * frameBytes);
    std::uint8_t* out = m_pcm.data();
    const int got =
        swr_convert(m_swr, &out, room, const_cast<const std::uint8_t**>(frame->extended_data),
                    frame->nb_samples);
    if (got <= 0) {
        return {};
    }
    return {m_pcm.data(), std::size_t(got) * frameBytes};
}

}  // namespace qvm::audio
