/*
 * Queues packets for one peer in two lines sharing one order counter: notes, which are never
 * dropped, and PCM blocks, bounded by their total duration. pop returns packets in the order they
 * were pushed across both lines. A PCM push over capacity drops the oldest blocks and opens a
 * dropping episode, which the pop that empties the PCM line closes.
 */
#include "studio/PeerQueue.h"

#include <utility>

namespace qvm {

void PeerQueue::pushNote(OutPacket packet) {
    m_notes.push_back({m_nextOrder++, 0, std::move(packet)});
}

void PeerQueue::pushNoteOnce(OutPacket packet) {
    // Only the last queued note is compared, so equal notes that are not adjacent are still both
    // queued.
    if (!m_notes.empty()) {
        const OutPacket& last = m_notes.back().packet;
        if (last.isData == packet.isData && last.value == packet.value &&
            last.bytes == packet.bytes) {
            return;
        }
    }
    pushNote(std::move(packet));
}

bool PeerQueue::pushPcm(OutPacket packet, std::int64_t durationUs) {
    bool began = false;
    // With capacity 100 ms, 90 ms queued and a 20 ms block pushed, oldest blocks go until 80 ms or
    // less remain; an empty queue takes even a block longer than capacity.
    while (!m_pcm.empty() && m_pcmUs + durationUs > m_capacityUs) {
        m_pcmUs -= m_pcm.front().durationUs;
        m_pcm.pop_front();
        ++m_episodeDropped;
        ++m_droppedTotal;
        if (!m_dropping) {
            m_dropping = true;
            began = true;
        }
    }
    m_pcm.push_back({m_nextOrder++, durationUs, std::move(packet)});
    m_pcmUs += durationUs;
    return began;
}

// The episode and its drop counts are left as they are.
void PeerQueue::clearPcm() {
    m_pcm.clear();
    m_pcmUs = 0;
}

bool PeerQueue::pop(OutPacket& next, std::int64_t* caughtUp) {
    if (caughtUp != nullptr) {
        *caughtUp = 0;
    }
    const bool note =
        !m_notes.empty() && (m_pcm.empty() || m_notes.front().order < m_pcm.front().order);
    if (note) {
        next = std::move(m_notes.front().packet);
        m_notes.pop_front();
        return true;
    }
    if (m_pcm.empty()) {
        return false;
    }
    next = std::move(m_pcm.front().packet);
    m_pcmUs -= m_pcm.front().durationUs;
    m_pcm.pop_front();
    if (m_pcm.empty() && m_dropping) {
        const std::int64_t dropped = endEpisode();
        if (caughtUp != nullptr) {
            *caughtUp = dropped;
        }
    }
    return true;
}

std::int64_t PeerQueue::endEpisode() {
    const std::int64_t dropped = m_dropping ? m_episodeDropped : 0;
    m_dropping = false;
    m_episodeDropped = 0;
    return dropped;
}

}  // namespace qvm
