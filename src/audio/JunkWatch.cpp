#include "audio/JunkWatch.h"

namespace qvm::audio {

void JunkWatch::restart(std::uint64_t decodedFrames) {
    m_packetBytes = 0;
    m_windowStart = {};
    m_bytesAtStart = 0;
    m_framesAtStart = decodedFrames;
}

bool JunkWatch::yieldsNoAudio(Clock::time_point now, std::uint64_t networkBytes,
                              std::uint64_t decodedFrames) {
    if (m_windowStart == Clock::time_point{}) {
        m_windowStart = now;
        return false;
    }
    // What came in (as read from the network; for HLS, as packets) against
    // the audio it gave, over the window: even uncompressed 32-bit audio is
    // no bigger than this; a stream far bigger than it decodes to is no audio.
    // A flood is judged as soon as a megabyte has come.
    const std::uint64_t in = networkBytes > 0 ? networkBytes : m_packetBytes;
    const std::uint64_t bytes = in - m_bytesAtStart;
    if (now - m_windowStart < kWindow && bytes < kFloodBytes) {
        return false;
    }
    const double audio = static_cast<double>(decodedFrames - m_framesAtStart) / m_rate;
    const double plausible = std::uint64_t{m_rate} * m_chans * 4 * 2 * audio;
    const bool gaveUp = bytes >= kMinBytes && static_cast<double>(bytes) > plausible;
    m_windowStart = now;
    m_bytesAtStart = in;
    m_framesAtStart = decodedFrames;
    return gaveUp;
}

}  // namespace qvm::audio
