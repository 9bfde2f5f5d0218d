// A stream's decoded frames in the format its first frame fixed, through
// FFmpeg's own resampler: also when the stream changes its sample format,
// rate or channel count mid-way, and nothing of a rate the engine does not
// play.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "audio/SampleConverter.h"

namespace qvm::audio {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChans = 2;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// `frames` of a 1 kHz tone at half scale, left and right in opposite phase.
FramePtr Tone(AVSampleFormat format, int rate, int chans, int frames, int offset) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->sample_rate = rate;
    frame->nb_samples = frames;
    av_channel_layout_default(&frame->ch_layout, chans);
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    for (int i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 1000.0 * (offset + i) / rate);
        for (int c = 0; c < chans; ++c) {
            const double s = c % 2 == 0 ? v : -v;
            if (format == AV_SAMPLE_FMT_FLTP) {
                reinterpret_cast<float*>(frame->extended_data[c])[i] = static_cast<float>(s);
            } else {
                reinterpret_cast<std::int16_t*>(frame->data[0])[i * chans + c] =
                    static_cast<std::int16_t>(std::lround(s * 32767.0));
            }
        }
    }
    return frame;
}

struct Part {
    const char* name;
    AVSampleFormat format;
    int rate;
    int chans;
};

TEST(SampleConverter, EveryPartOfAStreamComesInItsFirstFormat) {
    // One change at a time.
    const Part parts[] = {
        {"its own format", AV_SAMPLE_FMT_S16, 48000, 2},
        {"planar float", AV_SAMPLE_FMT_FLTP, 48000, 2},
        {"half the rate", AV_SAMPLE_FMT_FLTP, 24000, 2},
        {"mono", AV_SAMPLE_FMT_FLTP, 24000, 1},
        {"16-bit", AV_SAMPLE_FMT_S16, 24000, 1},
        {"its own format again", AV_SAMPLE_FMT_S16, 48000, 2},
    };
    SampleConverter converter(kRate, kChans);
    for (const Part& part : parts) {
        SCOPED_TRACE(part.name);
        // A second of 20 ms frames: what the resampler holds back at a change
        // of format is a few frames.
        const int frames = part.rate / 50;
        std::size_t got = 0;
        double peak = 0.0;
        // Stereo stays apart (the tone is in opposite phase); mono is on both.
        bool apart = true;
        for (int i = 0; i < 50; ++i) {
            const FramePtr frame = Tone(part.format, part.rate, part.chans, frames, i * frames);
            ASSERT_TRUE(frame);
            const std::span<const std::uint8_t> pcm = converter.convert(frame.get());
            ASSERT_EQ(pcm.size() % (kChans * 2), 0U);
            const std::size_t count = pcm.size() / 2;
            std::vector<std::int16_t> samples(count);
            std::memcpy(samples.data(), pcm.data(), pcm.size());
            for (std::size_t s = 0; s + 1 < count; s += kChans) {
                peak = std::max(peak, std::abs(static_cast<double>(samples[s])));
                const int pair =
                    part.chans == 2 ? samples[s] + samples[s + 1] : samples[s] - samples[s + 1];
                apart = apart && std::abs(pair) <= 1;
            }
            got += count / kChans;
        }
        EXPECT_NEAR(static_cast<double>(got), kRate, 64.0);
        // Half scale; mono is spread over both channels at -3 dB.
        EXPECT_GT(peak, 0.6 * 16384.0);
        EXPECT_LT(peak, 1.1 * 16384.0);
        EXPECT_TRUE(apart) << "the channels are mixed up";
    }
    // A rate the engine does not play is no audio of the stream's.
    const FramePtr odd = Tone(AV_SAMPLE_FMT_S16, 4000, 2, 80, 0);
    EXPECT_TRUE(converter.convert(odd.get()).empty());
}

}  // namespace
}  // namespace qvm::audio
