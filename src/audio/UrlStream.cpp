#include "audio/UrlStream.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/AudioError.h"
#include "audio/Resolver.h"

namespace qvm::audio {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kMetaPollInterval = std::chrono::milliseconds(100);
constexpr std::uint32_t kMinBufferMs = 100;
// A reader at the live edge with a quarter of its ring filled pauses before it
// reads the network again, so that the next read takes what gathered in the
// socket meanwhile in one go instead of waking for every packet as it trickles
// in: a wake-up costs more than decoding the packet. The pause is an eighth of
// the ring, so the ring never runs below an eighth of its length because of
// it, and at most a quarter of a second: the gauge barely moves, and a
// connection that ends during the pause is noticed soon enough that a server
// without a connect burst loses no more than that of its audio (rejoin()).
// A server that sent a burst of a second or more on connect sends it again
// when the connection is made again, and the seam is found in it whatever the
// pause was: its streams pause up to half a second, which halves their
// wake-ups.
constexpr std::chrono::milliseconds kMaxNap{250};
constexpr std::chrono::milliseconds kMaxNapWithBurst{500};
constexpr double kLongNapBurstSeconds = 1.0;
// Lost connections: the newest second handed to the ring is kept to line a
// new connection up with; a new connection is tried while the ring holds more
// than kRejoinMargin, every kRejoinPause; the new audio is joined on at the
// latest when the ring is down to SeamJoin::kJoinBy, or once
// SeamJoin::kMaxPendingSeconds of it waits.
constexpr std::uint32_t kTailMs = 1000;
constexpr auto kRejoinMargin = std::chrono::milliseconds(300);
constexpr auto kRejoinPause = std::chrono::milliseconds(250);

std::uint32_t bufferLengthMs(std::uint32_t bufferMs) {
    return std::max(bufferMs, kMinBufferMs);
}

std::size_t bytesPerSecond(const InputSource& input) {
    return std::size_t{input.rate()} * input.chans() * 2;
}

// The configured buffer length in bytes.
std::size_t nominalBytes(const InputSource& input, std::uint32_t bufferMs) {
    return static_cast<std::size_t>(std::uint64_t{bufferLengthMs(bufferMs)} *
                                    bytesPerSecond(input) / 1000);
}

// A reader at the live edge pauses for an eighth of its ring, at most
// kMaxNap: the fill then swings by that much below the top.
std::chrono::milliseconds napFor(const InputSource& input, std::uint32_t bufferMs,
                                 std::chrono::milliseconds most) {
    const std::size_t capacity =
        MixChannel::CapacityFor(nominalBytes(input, bufferMs), bytesPerSecond(input), input.hls());
    return std::min(most, std::chrono::milliseconds(capacity * 1000 / bytesPerSecond(input) / 8));
}

}  // namespace

UrlStream::UrlStream(StreamHandle handle, std::unique_ptr<InputSource> input,
                     const NetConfig& config, std::atomic<std::uint64_t>* rejoins)
    : m_handle(handle),
      m_input(std::move(input)),
      m_config(config),
      m_url(m_input->url()),
      m_hls(m_input->hls()),
      m_readTimeoutMs(config.readTimeoutMs),
      m_mix(handle, m_input->rate(), m_input->chans(), nominalBytes(*m_input, config.bufferMs),
            {.live = m_input->live(), .segmented = m_input->hls(), .burst = m_input->live()}),
      m_burst(bytesPerSecond(*m_input)),
      m_rejoinTotal(rejoins),
      m_tail(m_mix.live ? std::size_t{m_mix.rate} * kTailMs / 1000 : 0, m_mix.chans),
      m_seam(m_mix.rate, m_mix.chans),
      m_junk(m_mix.rate, m_mix.chans),
      m_converter(m_mix.rate, m_mix.chans),
      m_frame(av_frame_alloc()),
      m_tags(handle, m_input->icyLines(), m_input->httpLines(), m_input->meta()),
      m_nap(napFor(*m_input, config.bufferMs, kMaxNap)),
      m_napWithBurst(napFor(*m_input, config.bufferMs, kMaxNapWithBurst)) {
    m_input->interrupter().setAbortFlag(&m_stop);
}

UrlStream::~UrlStream() {
    requestStop();
    join();
    av_frame_free(&m_frame);
}

bool UrlStream::tags(TagKind kind, std::vector<std::string>& lines) const {
    return m_tags.get(kind, lines);
}

void UrlStream::addSync(SyncHandle sync, SyncProc proc, void* user) {
    m_tags.addSync(sync, proc, user);
}

void UrlStream::detachSyncs() {
    m_tags.detachSyncs(m_readerId.load() == std::this_thread::get_id());
}

void UrlStream::continueFrom(std::shared_ptr<UrlStream> old) {
    m_continueFrom = std::move(old);
    m_continueWanted.store(true, std::memory_order_release);
    // In no slot, the ring has no other consumer: the reader takes it back
    // (and a reader waiting for room in it wakes).
    m_mix.caughtUp.store(false, std::memory_order_release);
    m_mix.signalSpace();
}

UrlStream::Committed UrlStream::committed() const {
    std::lock_guard lock(m_tailMutex);
    return {m_tail.copy(), m_committedFrames};
}

std::uint64_t UrlStream::freeze() {
    std::lock_guard lock(m_tailMutex);
    m_frozen = true;
    m_frozenFlag.store(true, std::memory_order_relaxed);
    m_mix.endBytes.store(m_committedFrames * m_mix.frameBytes(), std::memory_order_release);
    return m_committedFrames;
}

void UrlStream::startReader() {
    m_reader = std::thread([this] {
        m_readerId.store(std::this_thread::get_id());
        pthread_setname_np(pthread_self(), "qvm-reader");
        run();
    });
}

void UrlStream::requestStop() {
    // Not through m_input: the reader replaces it when it connects again.
    m_stop.store(true);
    {
        std::lock_guard lock(m_napMutex);
        m_napStop = true;
    }
    m_napWake.notify_all();
    // Wakes a reader that waits for room in the ring.
    m_mix.signalSpace();
}

void UrlStream::join() {
    if (m_reader.joinable()) {
        m_reader.join();
    }
    m_input.reset();
}

void UrlStream::run() {
    deliver(m_input->firstFrame());
    receiveFrames();
    while (readConnection() && rejoin()) {
    }
    if (m_seam.rejoining()) {
        finishRejoin();  // the new connection ended too, before its audio was lined up
    }
    if (!m_stop.load()) {
        // A stream that was to continue another hands over all the same,
        // with what it has: the other has stopped for it, or will.
        beginLineUp();
        if (m_seam.lining()) {
            finishLineUp();
        }
    }
    m_mix.caughtUp.store(true, std::memory_order_release);
    m_connected.store(false, std::memory_order_release);
    m_mix.readerDone.store(true, std::memory_order_release);
    playOutTitles();
}

bool UrlStream::readConnection() {
    Interrupter& irq = m_input->interrupter();
    // An HLS reader opens a connection per segment host: its lookups must
    // give way to a stop like its reads.
    const ScopedLookupGuard lookups(irq);
    AVFormatContext* fmt = m_input->format();
    AVCodecContext* codec = m_input->codec();
    const int index = m_input->streamIndex();
    m_input->setReadPacer(this);

    AVPacket* packet = av_packet_alloc();
    auto nextMeta = Clock::now();
    bool gaveUp = false;
    // The read time-out runs from the end of the last read that brought a
    // packet (and its decoding, which may wait for room in the ring): a
    // demuxer that keeps answering "try again" does not keep it alive.
    bool progressed = true;
    while (!m_stop.load() && !frozen()) {
        releaseTitles();
        if (progressed) {
            irq.arm(std::chrono::milliseconds(m_readTimeoutMs));
        }
        const int rc = av_read_frame(fmt, packet);
        progressed = rc >= 0;
        noteProgress();
        if (m_seam.rejoining()) {
            continueRejoin();
        }
        beginLineUp();
        if (m_seam.lining()) {
            continueLineUp();
        }
        if (rc == AVERROR(EAGAIN)) {
            if (Interrupter::check(&irq) != 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (rc < 0) {
            break;  // end of stream, read time-out, network error, or stop
        }
        m_junk.countPacket(static_cast<std::uint64_t>(std::max(packet->size, 0)));
        countReceived(static_cast<std::uint64_t>(std::max(packet->size, 0)));
        if (m_junk.yieldsNoAudio(Clock::now(), m_input->networkBytes(), m_decodedFrames)) {
            m_mix.error.store(kErrFileForm, std::memory_order_relaxed);
            av_packet_unref(packet);
            gaveUp = true;
            break;
        }
        if (packet->stream_index == index) {
            // A packet the decoder refuses is skipped; the decoder resyncs.
            if (avcodec_send_packet(codec, packet) == 0) {
                receiveFrames();
            }
        }
        takeInband(packet);
        av_packet_unref(packet);
        if (const auto now = Clock::now(); now >= nextMeta) {
            checkMeta();
            nextMeta = now + kMetaPollInterval;
        }
    }
    m_input->setReadPacer(nullptr);
    av_packet_free(&packet);
    // A segment or playlist refused on the way (a local file, a certificate,
    // the player's own address, a playlist without end) ends the stream for
    // that reason, not as a lost connection to try again.
    if (const std::int32_t refused = RefusalError(irq.refusal()); refused != kErrOk) {
        m_mix.error.store(refused, std::memory_order_relaxed);
        gaveUp = true;
    }
    const bool lost = !m_stop.load() && !gaveUp && !frozen();
    if (!m_stop.load()) {
        checkMeta();
        avcodec_send_packet(codec, nullptr);  // what the decoder still holds
        receiveFrames();
    }
    m_input->closeNetwork();
    return lost;
}

std::chrono::milliseconds UrlStream::ringLeft() const {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(m_mix.ring.readable() / m_mix.frameBytes() * 1000 / m_mix.rate));
}

bool UrlStream::restFor(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_napMutex);
    return !m_napWake.wait_for(lock, pause, [this] { return m_napStop; });
}

bool UrlStream::rejoin() {
    if (m_seam.rejoining()) {
        finishRejoin();
    }
    beginLineUp();
    if (m_seam.lining()) {
        finishLineUp();  // with what came before the connection ended
    }
    // A file ends where it ends; HLS has its own reconnects; a stream that
    // never got to play is simply opened again by its channel.
    if (!m_mix.live || m_hls || !m_mix.caughtUp.load(std::memory_order_relaxed)) {
        return false;
    }
    m_lostAt = Clock::now();
    for (;;) {
        const auto left = ringLeft() - kRejoinMargin;
        if (m_stop.load() || frozen() || left <= std::chrono::milliseconds(0)) {
            return false;
        }
        NetConfig config = m_config;
        const auto leftMs = static_cast<std::uint32_t>(left.count());
        config.timeoutMs = std::min(config.timeoutMs, leftMs);
        config.readTimeoutMs = std::min(config.readTimeoutMs, leftMs);
        std::int32_t error = kErrOk;
        std::unique_ptr<InputSource> input = OpenInput(m_url, false, config, &m_stop, error, left);
        if (input) {
            input->interrupter().setAbortFlag(&m_stop);
            input->interrupter().setStepTimeout(std::chrono::milliseconds(m_readTimeoutMs));
            m_receivedBefore = m_mix.receivedBytes.load(std::memory_order_relaxed);
            m_packetBytes = 0;
            m_input = std::move(input);
            // The gaveUp check starts over with the new connection's counts.
            m_junk.restart(m_decodedFrames);
            m_skipFrames = 0;
            m_searchTime = {};
            m_seam.beginRejoin(m_tail.copy());
            // A stream that names its title in its own data names it anew.
            m_tags.takeMeta(m_input->meta());
            deliver(m_input->firstFrame());
            receiveFrames();
            return true;
        }
        // The failed try took its time: the pause is measured against what
        // the ring holds now, or the ring could run dry during it.
        const auto leftNow = ringLeft() - kRejoinMargin;
        if (leftNow <= std::chrono::milliseconds(0) ||
            !restFor(std::min<std::chrono::milliseconds>(kRejoinPause, leftNow))) {
            return false;
        }
    }
}

void UrlStream::continueRejoin() {
    if (!m_seam.rejoining()) {
        return;
    }
    const auto searchFrom = Clock::now();
    m_seam.search();
    m_searchTime += Clock::now() - searchFrom;
    if (m_seam.rejoinDue(Clock::now(), ringLeft())) {
        finishRejoin();
    }
}

void UrlStream::finishRejoin() {
    const SeamJoin::Join join = m_seam.joinRejoin(m_mix.ring.readable() / m_mix.frameBytes(),
                                                  m_mix.nominalBytes / m_mix.frameBytes(),
                                                  m_tail.frames() > 0 ? m_tail.last() : nullptr);
    if (join.lined) {
        m_skipFrames = join.skipFrames;
    }
    m_mix.rejoinMs.store(
        static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lostAt).count()),
        std::memory_order_relaxed);
    m_mix.spliceSearchUs.store(
        static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(m_searchTime).count()),
        std::memory_order_relaxed);
    if (!join.lined) {
        m_mix.rejoinGaps.fetch_add(1, std::memory_order_relaxed);
    }
    if (m_rejoinTotal != nullptr) {
        m_rejoinTotal->fetch_add(1, std::memory_order_relaxed);
    }
    commitJoined(join);
    // After the audio: the mixer that sees the count sees the fill it made.
    m_mix.rejoins.fetch_add(1, std::memory_order_release);
}

void UrlStream::commitJoined(const SeamJoin::Join& join) {
    const std::vector<std::int16_t> pending = m_seam.takePending();
    const std::size_t frames = pending.size() / m_mix.chans;
    commit(reinterpret_cast<const std::uint8_t*>(pending.data() + join.from * m_mix.chans),
           (frames - join.from) * m_mix.frameBytes());
}

void UrlStream::beginLineUp() {
    if (m_seam.active() || !m_continueWanted.load(std::memory_order_acquire) || !m_continueFrom) {
        return;
    }
    // The ring holds this stream's audio so far, which the other's newest
    // audio may lie in: it is taken back out and searched with what comes.
    std::vector<std::int16_t> held(m_mix.ring.readable() / 2);
    held.resize(m_mix.ring.read(held.data(), held.size() * 2) / 2);
    const Committed old = m_continueFrom->committed();
    m_searchTime = {};
    if (!m_seam.beginLineUp(std::move(held), old.tail, old.frames, Clock::now())) {
        finishLineUp();  // nothing loud enough to be found again
        return;
    }
    continueLineUp();
}

void UrlStream::continueLineUp() {
    const auto searchFrom = Clock::now();
    // The other's newest audio may be older than this connection's first
    // (a server without a connect burst): its audio from later will be in
    // this one's, so the search starts over with it now and then.
    if (m_seam.wantsNewerTail(searchFrom)) {
        const Committed old = m_continueFrom->committed();
        m_seam.retakeTail(old.tail, old.frames, searchFrom);
    }
    m_seam.search();
    m_searchTime += Clock::now() - searchFrom;
    if (m_seam.lineUpDue(Clock::now())) {
        finishLineUp();
    }
}

void UrlStream::finishLineUp() {
    // The other's ring ends here: nothing it reads from now on reaches it.
    // Freed meanwhile, it has no audio left to follow: this one starts anew.
    const std::uint64_t oldEnd = m_continueFrom->freeze();
    const bool oldGoesOn = !m_continueFrom->stopping();
    m_continueFrom.reset();
    const SeamJoin::Join join =
        m_seam.joinLineUp(oldEnd, oldGoesOn, m_mix.nominalBytes / m_mix.frameBytes());
    if (join.lined) {
        m_skipFrames = join.skipFrames;
    }
    m_mix.spliceSearchUs.store(
        static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(m_searchTime).count()),
        std::memory_order_relaxed);
    // The ring is the mixer's again; the hand-over goes out once the audio
    // that follows the other's is in it.
    m_mix.caughtUp.store(true, std::memory_order_release);
    commitJoined(join);
    m_mix.handOver.store(join.lined ? HandOver::Spliced : HandOver::CrossFaded,
                         std::memory_order_release);
}

void UrlStream::beforeNetworkRead() {
    if (!m_mix.caughtUp.load(std::memory_order_relaxed) || m_seam.rejoining() ||
        m_mix.ring.readable() < m_mix.ring.capacity() / 4) {
        return;  // taking a burst, or short of audio: every packet as it comes
    }
    if (!restFor(m_nap)) {
        return;
    }
    // The pause is ours, not the server's: the read time-out starts afresh.
    m_input->interrupter().arm(std::chrono::milliseconds(m_readTimeoutMs));
}

void UrlStream::receiveFrames() {
    AVCodecContext* codec = m_input->codec();
    while (avcodec_receive_frame(codec, m_frame) == 0) {
        deliver(m_frame);
        av_frame_unref(m_frame);
    }
}

void UrlStream::deliver(const AVFrame* frame) {
    const std::span<const std::uint8_t> pcm = m_converter.convert(frame);
    if (!pcm.empty()) {
        take(pcm.data(), pcm.size());
    }
}

void UrlStream::noteProgress() {
    // A stream that is to continue another is caught up once lined up with it.
    if (m_mix.caughtUp.load(std::memory_order_acquire) || m_decodedFrames == 0 ||
        m_continueWanted.load(std::memory_order_acquire)) {
        return;
    }
    if (m_burst.caughtUp(Clock::now(),
                         static_cast<double>(m_decodedFrames) / static_cast<double>(m_mix.rate),
                         m_mix.live)) {
        if (m_burst.lead() >= kLongNapBurstSeconds) {
            m_nap = m_napWithBurst;
        }
        // After the last trim: the mixer takes the ring over.
        m_mix.caughtUp.store(true, std::memory_order_release);
    }
}

void UrlStream::take(const std::uint8_t* data, std::size_t bytes) {
    m_decodedFrames += bytes / m_mix.frameBytes();
    if (m_seam.lining()) {
        m_seam.append(reinterpret_cast<const std::int16_t*>(data), bytes / 2);
        continueLineUp();
        return;
    }
    if (m_seam.rejoining()) {
        m_seam.append(reinterpret_cast<const std::int16_t*>(data), bytes / 2);
        continueRejoin();
        return;
    }
    if (m_skipFrames > 0) {
        // The ring already has these: the new connection's copy of them.
        const std::size_t skip = std::min(m_skipFrames, bytes / m_mix.frameBytes());
        m_skipFrames -= skip;
        data += skip * m_mix.frameBytes();
        bytes -= skip * m_mix.frameBytes();
    }
    commit(data, bytes);
}

void UrlStream::commit(const std::uint8_t* data, std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    {
        std::lock_guard lock(m_tailMutex);
        if (m_frozen) {
            return;  // a stream that continues this one goes on from here
        }
        if (m_mix.live) {
            m_tail.append(reinterpret_cast<const std::int16_t*>(data), bytes / m_mix.frameBytes());
        }
        m_committedFrames += bytes / m_mix.frameBytes();
    }
    writeRing(data, bytes);
}

void UrlStream::writeRing(const std::uint8_t* data, std::size_t bytes) {
    while (bytes > 0) {
        if (!m_mix.caughtUp.load(std::memory_order_relaxed)) {
            m_burst.trim(m_mix.ring, m_mix.nominalBytes, bytes);
        }
        const std::uint32_t signal = m_mix.spaceSignal.load(std::memory_order_acquire);
        const std::size_t n = m_mix.ring.write(data, bytes);
        data += n;
        bytes -= n;
        if (bytes == 0 || m_stop.load()) {
            return;
        }
        // The ring is full: wait for the consumer (or a stop) to move the
        // signal on. A change after the load above returns at once.
        m_mix.spaceSignal.wait(signal, std::memory_order_acquire);
    }
}

void UrlStream::countReceived(std::uint64_t packetBytes) {
    m_packetBytes += packetBytes;
    const std::uint64_t network = m_input->networkBytes();
    m_mix.receivedBytes.store(m_receivedBefore + std::max(network, m_packetBytes),
                              std::memory_order_relaxed);
}

void UrlStream::checkMeta() {
    m_tags.takeMeta(m_input->pollMeta());
}

void UrlStream::takeInband(const AVPacket* packet) {
    if (std::string meta = m_input->inbandMeta(packet); !meta.empty()) {
        m_titles.push(m_mix.ring.totalWritten(), std::move(meta));
    }
}

void UrlStream::releaseTitles() {
    if (std::string meta = m_titles.due(m_mix.ring.totalRead()); !meta.empty()) {
        m_tags.takeMeta(std::move(meta));
    }
}

void UrlStream::playOutTitles() {
    constexpr auto kPoll = std::chrono::milliseconds(50);
    while (!m_titles.empty() && m_mix.ring.readable() > 0) {
        if (!restFor(kPoll)) {
            m_titles.takeAll();  // freed: nobody is to hear of them
            return;
        }
        releaseTitles();
    }
    for (std::string& meta : m_titles.takeAll()) {
        m_tags.takeMeta(std::move(meta));
    }
}

}  // namespace qvm::audio
