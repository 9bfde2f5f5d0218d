#include "audio/SeamJoin.h"

#include <algorithm>
#include <optional>

namespace qvm::audio {

SeamJoin::SeamJoin(std::uint32_t rate, std::uint32_t chans) : m_rate(rate), m_chans(chans) {}

void SeamJoin::append(const std::int16_t* samples, std::size_t count) {
    m_pending.insert(m_pending.end(), samples, samples + count);
}

void SeamJoin::search() {
    m_finder.search(m_pending);
}

std::vector<std::int16_t> SeamJoin::takePending() {
    std::vector<std::int16_t> pending;
    pending.swap(m_pending);  // its memory goes with it
    return pending;
}

double SeamJoin::pendingSeconds() const {
    const std::size_t frames = m_pending.size() / m_chans;  // interleaved: whole frames
    return static_cast<double>(frames) / static_cast<double>(m_rate);
}

void SeamJoin::beginRejoin(std::span<const std::int16_t> old) {
    m_kind = Kind::Rejoin;
    m_pending.clear();
    m_watch.reset();
    m_finder.start(old, m_chans, m_rate);
}

bool SeamJoin::rejoinDue(Clock::time_point now, std::chrono::milliseconds ringLeft) {
    if (m_finder.exact()) {
        return true;
    }
    const double pending = pendingSeconds();
    // Waits while the server's burst comes in (the overlap lies in it), not
    // once the new connection has reached the live edge, and never until the
    // ring runs dry.
    return m_watch.atLiveEdge(now, pending) || pending > kMaxPendingSeconds || ringLeft <= kJoinBy;
}

SeamJoin::Join SeamJoin::joinRejoin(std::size_t heldFrames, std::size_t nominalFrames,
                                    const std::int16_t* lastOld) {
    m_kind = Kind::None;
    const std::size_t frames = m_pending.size() / m_chans;
    const std::optional<std::size_t> at = m_finder.best();
    m_finder.reset();
    Join join;
    join.lined = at.has_value();
    if (at) {
        join.from = std::min(*at, frames);
        join.skipFrames = *at - join.from;
        return join;
    }
    // Digital silence at the very start is the new decoder finding its
    // feet (it begins without the frames before), not the programme:
    // across a gap it would only lengthen the gap.
    std::size_t from = 0;
    const std::size_t warmUp = std::size_t{m_rate} * kMaxWarmUpMs / 1000;
    while (from < std::min(frames, warmUp) &&
           std::all_of(m_pending.begin() + static_cast<std::ptrdiff_t>(from * m_chans),
                       m_pending.begin() + static_cast<std::ptrdiff_t>((from + 1) * m_chans),
                       [](std::int16_t s) { return s == 0; })) {
        ++from;
    }
    // A server that starts every listener anew sends its burst again;
    // kept whole, it would sit on top of what the ring still holds and
    // leave the stream that much further behind live for good. Across a
    // gap, only what tops the ring up to its length is worth keeping, as
    // on the first connect; the bend needs a few frames even so.
    const std::size_t bend = std::size_t{m_rate} * kBendMs / 1000;
    const std::size_t keep =
        std::max(nominalFrames > heldFrames ? nominalFrames - heldFrames : 0, bend);
    if (frames - from > keep) {
        from = frames - keep;
    }
    if (from < frames && lastOld != nullptr) {
        BendOnto(lastOld, m_pending.data() + from * m_chans, frames - from, bend, m_chans);
    }
    join.from = from;
    return join;
}

bool SeamJoin::beginLineUp(std::vector<std::int16_t> held, std::span<const std::int16_t> old,
                           std::uint64_t oldFrames, Clock::time_point now) {
    m_pending = std::move(held);
    m_oldFramesAtTail = oldFrames;
    m_kind = Kind::LineUp;
    m_lineUpAt = now;
    m_tailTakenAt = now;
    m_watch.reset();
    return m_finder.start(old, m_chans, m_rate);
}

bool SeamJoin::wantsNewerTail(Clock::time_point now) const {
    return now - m_tailTakenAt >= kRetakeTail && !m_finder.exact();
}

void SeamJoin::retakeTail(std::span<const std::int16_t> old, std::uint64_t oldFrames,
                          Clock::time_point now) {
    SpliceFinder newer;
    if (oldFrames != m_oldFramesAtTail && newer.start(old, m_chans, m_rate)) {
        m_finder = std::move(newer);
        m_oldFramesAtTail = oldFrames;
    }
    m_tailTakenAt = now;
}

bool SeamJoin::lineUpDue(Clock::time_point now) {
    if (m_finder.exact()) {
        return true;
    }
    const double pending = pendingSeconds();
    const bool atLiveEdge = m_watch.atLiveEdge(now, pending);
    return (atLiveEdge && now - m_lineUpAt >= kLineUpPatience) || pending > kMaxPendingSeconds;
}

SeamJoin::Join SeamJoin::joinLineUp(std::uint64_t oldEnd, bool oldGoesOn, std::size_t keepFrames) {
    m_kind = Kind::None;
    const std::optional<std::size_t> at = m_finder.best();
    m_finder.reset();
    const std::size_t frames = m_pending.size() / m_chans;
    Join join;
    join.lined = at && oldGoesOn;
    if (join.lined) {
        // Frame *at follows the other's frame m_oldFramesAtTail - 1, and the
        // other went on to oldEnd meanwhile.
        const std::uint64_t next = *at + (oldEnd - m_oldFramesAtTail);
        join.from = static_cast<std::size_t>(std::min<std::uint64_t>(next, frames));
        join.skipFrames = static_cast<std::size_t>(next - join.from);
    } else {
        // Not the same audio: the newest buffer length of it, as on a first
        // connect, for the other to fade into.
        join.from = frames > keepFrames ? frames - keepFrames : 0;
    }
    return join;
}

}  // namespace qvm::audio
