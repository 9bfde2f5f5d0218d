#pragma once

#include <QByteArray>
#include <cstdint>
#include <deque>

namespace qvm {

// A packet the link sends to a window: a command (lParam in `value`) or a
// data block (its kind in `value`, the bytes after the 12-byte head).
struct OutPacket {
    bool isData = false;
    std::uint32_t value = 0;
    QByteArray bytes;
};

// What waits to be sent to one studio program, in the order it was posted.
// Notices and titles are kept whatever the program's pace; PCM is bounded by
// the audio it holds, and a program that cannot keep up loses its oldest
// blocks. A dropping episode begins with the first block dropped and ends
// once the program has taken every queued block (or leaves): the owner logs
// both ends, not every block.
//
// Not thread-safe: the owner's lock guards it (StudioFeeds).
class PeerQueue {
  public:
    explicit PeerQueue(std::int64_t pcmCapacityUs) : m_capacityUs(pcmCapacityUs) {}

    void pushNote(OutPacket packet);
    // Pushes `packet` unless the newest note waiting is the same command: a
    // program that repeats a question (Hello during silence) while it does not
    // read gets one answer waiting, not one for each time it asked.
    void pushNoteOnce(OutPacket packet);
    // A PCM block lasting `durationUs`; the oldest blocks go while the queue
    // would hold more than its capacity (the newest block always stays).
    // True when this push began a dropping episode.
    bool pushPcm(OutPacket packet, std::int64_t durationUs);
    // Drops every queued PCM block without counting it (shutdown: only the
    // Goodbye still matters).
    void clearPcm();

    // The oldest packet; false when nothing waits. `caughtUp` gets the blocks
    // dropped in the episode this pop ended, else 0.
    bool pop(OutPacket& next, std::int64_t* caughtUp = nullptr);
    // Ends the episode under way (the program leaves): the blocks dropped in
    // it, or 0.
    std::int64_t endEpisode();

    bool empty() const { return m_notes.empty() && m_pcm.empty(); }
    std::size_t notes() const { return m_notes.size(); }
    std::size_t pcmBlocks() const { return m_pcm.size(); }
    std::int64_t pcmUs() const { return m_pcmUs; }
    bool dropping() const { return m_dropping; }
    std::int64_t droppedTotal() const { return m_droppedTotal; }

  private:
    struct Entry {
        std::uint64_t order = 0;
        std::int64_t durationUs = 0;
        OutPacket packet;
    };

    std::int64_t m_capacityUs;
    // Two queues, each in posting order; `order` interleaves them again, so
    // that a title is never overtaken by the PCM posted after it.
    std::deque<Entry> m_notes;
    std::deque<Entry> m_pcm;
    std::uint64_t m_nextOrder = 0;
    std::int64_t m_pcmUs = 0;
    bool m_dropping = false;
    std::int64_t m_episodeDropped = 0;
    std::int64_t m_droppedTotal = 0;
};

}  // namespace qvm
