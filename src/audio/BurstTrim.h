#pragma once

#include <chrono>
#include <cstddef>

#include "audio/BurstWatch.h"
#include "audio/PcmRing.h"

namespace qvm::audio {

// Takes a live stream's connect burst (seconds of the past a server sends at
// once, or the segments an HLS playlist starts behind live): until the reader
// has caught up with the live edge, its ring keeps only the newest buffer
// length of what comes, and the rest is dropped.
//
// Reader thread only, while it is the ring's only consumer (see
// MixChannel::caughtUp); the time is passed in.
class BurstTrim {
  public:
    using Clock = std::chrono::steady_clock;
    // What the reader drops of a live stream before it plays, at most: more
    // than any server's connect burst; a sender that is still ahead after
    // that is not bursting but simply faster than real time.
    static constexpr std::size_t kMaxTrimSeconds = 60;

    explicit BurstTrim(std::size_t bytesPerSecond);

    // Before `incoming` bytes are written: drops the oldest of the ring, so
    // that it holds at most `nominal` bytes with them.
    void trim(PcmRing& ring, std::size_t nominal, std::size_t incoming);
    // After each read until it says so: whether the burst has been taken, by
    // the audio decoded so far (`decodedSeconds`). A stream that is no live
    // one has none.
    bool caughtUp(Clock::time_point now, double decodedSeconds, bool live);
    // How far ahead of the wall clock the burst came, as of catching up.
    double lead() const { return m_lead; }

  private:
    const std::size_t m_maxTrimBytes;
    std::size_t m_trimmedBytes = 0;
    BurstWatch m_watch;
    double m_lead = 0.0;
};

}  // namespace qvm::audio
