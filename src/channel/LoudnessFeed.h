#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "channel/LoudnessMeter.h"

namespace qvm {

// A channel's loudness measurement between the UI thread, which starts it for
// each new stream, and the sample tap on the mixer thread, which measures
// every block, heard or not; the latest figures go back to the UI thread.
//
// Threads: the UI thread builds a meter (it allocates) and hands it over in
// m_pending (release; the tap's acquire exchange sees it whole). The tap
// takes it only once m_retired is empty, puts its old meter there (release)
// and from then on touches only the new one; the UI thread frees what it
// finds in m_retired (acquire: the tap is done with it). So nothing on the
// mixer thread allocates or frees, and nobody waits. m_meter is the tap's
// alone while a tap is installed, the UI thread's while none is. The figures
// are written by the tap (by the UI thread only while no tap runs) and read
// by the UI thread; each is a self-contained value, so relaxed order is
// enough.
class LoudnessFeed {
  public:
    LoudnessFeed() { Publish(NotMeasured()); }
    // Only once no tap can run.
    ~LoudnessFeed();
    LoudnessFeed(const LoudnessFeed&) = delete;
    LoudnessFeed& operator=(const LoudnessFeed&) = delete;

    // UI thread: measure afresh from the next block on, for a stream of this
    // format (the figures are not measured until it has played long enough).
    void Restart(std::uint32_t rate, std::uint32_t chans);
    // UI thread, every tick: frees the meter the tap has put aside.
    void Collect();
    // UI thread, once no tap runs: forgets the measurement.
    void Stop();

    // Mixer thread (the sample tap): `count` interleaved samples of a stream
    // of `rate` and `chans`. Blocks of another format than the meter's are
    // not measured. The true peak is measured only `onAir` (its oversampling
    // costs about six times the rest).
    void Process(const std::int16_t* samples, std::size_t count, std::uint32_t rate,
                 std::uint32_t chans, bool onAir) noexcept;

    // Any thread: the latest figures.
    LoudnessFigures Latest() const;

  private:
    void Publish(const LoudnessFigures& figures);

    std::atomic<LoudnessMeter*> m_pending{nullptr};
    std::atomic<LoudnessMeter*> m_retired{nullptr};
    LoudnessMeter* m_meter = nullptr;
    std::atomic<double> m_momentary{0};
    std::atomic<double> m_shortTerm{0};
    std::atomic<double> m_integrated{0};
    std::atomic<double> m_truePeak{0};
};

}  // namespace qvm
