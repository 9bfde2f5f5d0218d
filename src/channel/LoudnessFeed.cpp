/*
 * Passes a fresh loudness meter from the UI thread to the mixer-thread tap, and passes the old one
 * back for freeing, through two atomic slots. Restart parks a meter in m_pending. Process swaps it
 * in only while m_retired is empty. Collect frees what was retired, and until the UI thread
 * collects, the tap keeps measuring with its old meter.
 */
#include "channel/LoudnessFeed.h"

namespace qvm {

LoudnessFeed::~LoudnessFeed() {
    Stop();
}

void LoudnessFeed::Restart(std::uint32_t rate, std::uint32_t chans) {
    // The retired meter is freed first so that the slot is empty and the tap can take the new
    // meter on its next block.
    Collect();
    auto* meter = new LoudnessMeter(rate, chans);
    // One the tap never took can go at once.
    delete m_pending.exchange(meter, std::memory_order_acq_rel);
}

void LoudnessFeed::Collect() {
    delete m_retired.exchange(nullptr, std::memory_order_acq_rel);
}

void LoudnessFeed::Stop() {
    Collect();
    delete m_pending.exchange(nullptr, std::memory_order_acq_rel);
    delete m_meter;
    m_meter = nullptr;
    Publish(NotMeasured());
}

void LoudnessFeed::Process(const std::int16_t* samples, std::size_t count, std::uint32_t rate,
                           std::uint32_t chans, bool onAir) noexcept {
    // A plain load first: a new meter is rare, an exchange every block is not free.
    if (m_pending.load(std::memory_order_relaxed) != nullptr &&
        m_retired.load(std::memory_order_acquire) == nullptr) {
        if (LoudnessMeter* fresh = m_pending.exchange(nullptr, std::memory_order_acq_rel)) {
            m_retired.store(m_meter, std::memory_order_release);
            m_meter = fresh;
            // The figures are blanked so that the old stream's figures do not show for the new
            // one.
            Publish(NotMeasured());
        }
    }
    // A block with zero channels returns here either way, because a zero-channel meter fails
    // Measures, so the division below never sees zero.
    if (m_meter == nullptr || m_meter->Rate() != rate || m_meter->Chans() != chans ||
        !m_meter->Measures()) {
        return;
    }
    m_meter->Add(samples, count / chans, onAir);
    Publish(m_meter->Figures());
}

// These are four separate loads, so a reader may get figures from two successive blocks.
LoudnessFigures LoudnessFeed::Latest() const {
    return {
        m_momentary.load(std::memory_order_relaxed), m_shortTerm.load(std::memory_order_relaxed),
        m_integrated.load(std::memory_order_relaxed), m_truePeak.load(std::memory_order_relaxed)};
}

void LoudnessFeed::Publish(const LoudnessFigures& figures) {
    m_momentary.store(figures.momentary, std::memory_order_relaxed);
    m_shortTerm.store(figures.shortTerm, std::memory_order_relaxed);
    m_integrated.store(figures.integrated, std::memory_order_relaxed);
    m_truePeak.store(figures.truePeak, std::memory_order_relaxed);
}

}  // namespace qvm
