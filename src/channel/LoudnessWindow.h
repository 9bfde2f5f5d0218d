#pragma once

#include <array>
#include <cstddef>

namespace qvm {

// Integrated loudness over a sliding window, gated as ITU-R BS.1770-4 gates:
// 400 ms blocks overlapping by 75 % (one every 100 ms), those at or below
// -70 LUFS left out, then those more than 10 LU below the loudness of the rest.
// libebur128's own integrated loudness runs from the start of a measurement
// and cannot forget, so the block energies of the window are kept here and
// the oldest is dropped as each new one arrives.
//
// Fixed storage, no allocation: it runs on the mixer thread. Plain class, one
// thread.
class LoudnessWindow {
  public:
    // Ten minutes of blocks, one every 100 ms.
    static constexpr std::size_t kBlocks = 6000;

    // Adds the mean square (K-weighted, channel-weighted sum) of one 400 ms
    // block; the loudness of the block is -0.691 + 10 log10(energy) LUFS.
    void Add(double energy);
    // The gated loudness of the blocks in the window in LUFS; NaN while no
    // block passes the gates (nothing measured yet, or only silence).
    double Integrated() const;
    void Clear();
    std::size_t Count() const { return m_count; }

  private:
    std::array<double, kBlocks> m_energy{};
    std::size_t m_next = 0;  // where the next block goes
    std::size_t m_count = 0;
};

// LUFS of a mean square, and back. Silence is -infinity.
double LufsFromEnergy(double energy);
double EnergyFromLufs(double lufs);

}  // namespace qvm
