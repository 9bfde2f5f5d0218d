#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Music-like interleaved audio for the seam tests: a tone (and an overtone
// when asked) with noise, every sample different, so that a place in it is
// found again only where it really is.
namespace qvm::test {

inline std::vector<std::int16_t> Programme(std::size_t frames, unsigned seed, std::uint32_t rate,
                                           std::uint32_t chans, double overtone = 0.0) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 800.0);
    std::vector<std::int16_t> out(frames * chans);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double music = 6000.0 * std::sin(2 * M_PI * 220.0 * t) +
                             overtone * std::sin(2 * M_PI * 1234.5 * t + 0.3);
        for (std::uint32_t c = 0; c < chans; ++c) {
            out[i * chans + c] = static_cast<std::int16_t>(std::lround(music + noise(random)));
        }
    }
    return out;
}

// Frames [from, to) of interleaved audio of `chans` channels.
inline std::vector<std::int16_t> Slice(const std::vector<std::int16_t>& audio, std::size_t from,
                                       std::size_t to, std::uint32_t chans) {
    return {audio.begin() + static_cast<std::ptrdiff_t>(from * chans),
            audio.begin() + static_cast<std::ptrdiff_t>(to * chans)};
}

}  // namespace qvm::test
