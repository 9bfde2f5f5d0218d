/*
 * Drops a live stream's connect burst until BurstWatch sees the live edge.
 */
#include "audio/BurstTrim.h"

namespace qvm::audio {

BurstTrim::BurstTrim(std::size_t bytesPerSecond)
    : m_maxTrimBytes(kMaxTrimSeconds * bytesPerSecond) {}

void BurstTrim::trim(PcmRing& ring, std::size_t nominal, std::size_t incoming) {
    // Example: nominal 8000 and incoming 3000 keep at most 5000 held bytes; incoming at or beyond
    // nominal keeps none.
    const std::size_t keep = nominal > incoming ? nominal - incoming : 0;
    const std::size_t held = ring.readable();
    if (held > keep) {
        // Dropped audio counts as taken: the position stays the stream's own.
        m_trimmedBytes += ring.skip(held - keep);
    }
}

bool BurstTrim::caughtUp(Clock::time_point now, double decodedSeconds, bool live) {
    const bool atLiveEdge = m_watch.atLiveEdge(now, decodedSeconds);
    // Stops waiting at the live edge, once kMaxTrimSeconds worth has been dropped, or at once for
    // a stream that is not live.
    if (live && !atLiveEdge && m_trimmedBytes < m_maxTrimBytes) {
        return false;
    }
    m_lead = m_watch.lead();
    m_watch.reset();
    return true;
}

}  // namespace qvm::audio
