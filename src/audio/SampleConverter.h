#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct SwrContext;
struct AVFrame;

namespace qvm::audio {

// Converts a stream's decoded frames to interleaved 16-bit at the stream's
// rate and channel count, those of its first frame. Reader thread only.
class SampleConverter {
  public:
    SampleConverter(std::uint32_t rate, std::uint32_t chans);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // The frame's audio in the stream's format: the frame's own data when it
    // has that format already, else the converter's, valid until the next
    // call. Empty for a frame without audio of ours (none, or a format
    // changed to one the engine does not play) and one it cannot convert.
    std::span<const std::uint8_t> convert(const AVFrame* frame);

  private:
    const std::uint32_t m_rate;
    const std::uint32_t m_chans;
    SwrContext* m_swr = nullptr;
    int m_swrFormat = -1;
    int m_swrRate = 0;
    int m_swrChans = 0;
    std::vector<std::uint8_t> m_pcm;
};

}  // namespace qvm::audio
