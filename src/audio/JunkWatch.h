#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qvm::audio {

// Tells audio from junk. A connection that delivers at least kMinBytes in
// kWindow, far more than the audio it decodes to could take, is sending
// something else: random bytes after a valid start, say, which would
// otherwise be swallowed as fast as the network allows, one reconnect after
// another.
//
// Reader thread only; the time is passed in.
class JunkWatch {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{2};
    static constexpr std::uint64_t kMinBytes = std::uint64_t{256} * 1024;
    static constexpr std::uint64_t kFloodBytes = std::uint64_t{1024} * 1024;

    JunkWatch(std::uint32_t rate, std::uint32_t chans) : m_rate(rate), m_chans(chans) {}

    // A new connection: the counts start over with its bytes, against the
    // audio decoded so far.
    void restart(std::uint64_t decodedFrames);
    // A packet the demuxer read (what counts for a source whose network
    // bytes are not known: HLS).
    void countPacket(std::uint64_t bytes) { m_packetBytes += bytes; }
    // After each read: whether, over the last window, far more came in than
    // the audio it decoded to. `networkBytes`: read from the connection so
    // far (0 when not known); `decodedFrames`: decoded so far.
    bool yieldsNoAudio(Clock::time_point now, std::uint64_t networkBytes,
                       std::uint64_t decodedFrames);

  private:
    const std::uint32_t m_rate;
    const std::uint32_t m_chans;
    std::uint64_t m_packetBytes = 0;
    Clock::time_point m_windowStart{};
    std::uint64_t m_bytesAtStart = 0;
    std::uint64_t m_framesAtStart = 0;
};

}  // namespace qvm::audio
