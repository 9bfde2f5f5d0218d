/*
 * Keeps block energies in a ring of 6000 and gates them twice, absolute then relative, each time
 * Integrated is called. The conversions between energy and LUFS serve both this window and the
 * meter.
 */
#include "channel/LoudnessWindow.h"

#include <cmath>
#include <limits>

namespace qvm {

namespace {
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = -10.0;
}  // namespace

double LufsFromEnergy(double energy) {
    // Energy 1 reads -0.691 LUFS; zero or negative energy reads -infinity.
    return energy > 0 ? -0.691 + 10.0 * std::log10(energy)
                      : -std::numeric_limits<double>::infinity();
}

double EnergyFromLufs(double lufs) {
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

void LoudnessWindow::Add(double energy) {
    m_energy[m_next] = energy;
    m_next = (m_next + 1) % kBlocks;
    if (m_count < kBlocks) {
        ++m_count;
    }
}

double LoudnessWindow::Integrated() const {
    // Two passes over at most 6000 blocks: a few microseconds, asked for once a
    // second. A histogram would be cheaper still but rounds the blocks' levels.
    static const double absoluteGate = EnergyFromLufs(kAbsoluteGateLufs);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        // Only the first m_count slots are filled and a mean ignores order, so the ring needs no
        // unwinding. A block exactly at the gate is left out.
        if (m_energy[i] > absoluteGate) {
            sum += m_energy[i];
            ++n;
        }
    }
    if (n == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The gate is one tenth of the mean energy, 10 LU below it. Example: energies 1.0 and 0.01
    // give a gate of 0.0505, so only 1.0 counts, which reads -0.691 LUFS.
    const double relativeGate =
        sum / static_cast<double>(n) * std::pow(10.0, kRelativeGateLu / 10.0);
    sum = 0;
    n = 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        if (m_energy[i] > absoluteGate && m_energy[i] > relativeGate) {
            sum += m_energy[i];
            ++n;
        }
    }
    return n != 0 ? LufsFromEnergy(sum / static_cast<double>(n))
                  : std::numeric_limits<double>::quiet_NaN();
}

void LoudnessWindow::Clear() {
    m_next = 0;
    m_count = 0;
}

}  // namespace qvm
