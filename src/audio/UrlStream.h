#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/BurstTrim.h"
#include "audio/JunkWatch.h"
#include "audio/Mixer.h"
#include "audio/NetInput.h"
#include "audio/SampleConverter.h"
#include "audio/SeamJoin.h"
#include "audio/Splice.h"
#include "audio/StreamTags.h"

struct AVFrame;
struct AVPacket;

namespace qvm::audio {

// One open URL stream: its reader thread decodes into the PCM ring of its
// MixChannel; it keeps the header lines and the latest metadata text and calls
// the sync callbacks on the reader thread when that text changes.
//
// A live stream's connect burst (seconds of the past a server sends at once,
// or the segments an HLS playlist starts behind live) is taken as fast as it
// comes, and until the reader has caught up with the live edge the ring keeps
// only the newest buffer length of it: the buffer fills at once without
// putting the stream that much further behind live, and nothing is left
// queued in the socket, where a sender running fast could not be seen. The
// mixer takes the ring only from then on (BurstTrim).
//
// Back-pressure, once it plays: when the ring is full the reader stops reading
// and waits on the ring's space signal (woken by the mixer after each block
// it takes), so it neither spins nor drops audio; meanwhile a live stream's
// bytes queue up in the socket and in the server, the way a relay behind its
// listeners behaves. A read time-out therefore only runs while the reader
// actually waits for the network.
//
// A live stream whose connection ends while its ring still plays is connected
// again at once, in the background: the ring plays on, and the new
// connection's audio is lined up with the old one's (SeamJoin), so that
// the listener hears neither the past seconds the server sends again on
// connect nor a gap. Only when no new connection can be had before the ring
// runs dry does the reader end, as it would without this.
//
// A stream may also continue another one of the same sender (a channel's
// planned restart): its reader lines its audio up with the newest audio the
// other's reader has handed to its ring, the same way, and then stops the
// other's reader at a frame it names, so that its own ring begins with the
// frame after. The two readers meet only there, under the other stream's
// m_tailMutex: what the other has committed (its tail and count) and its
// freeze. The mixer takes the hand-over from MixChannel (see Mixer.h).
class UrlStream final : private ReadPacer {
  public:
    // `rejoins` counts restored connections over the whole engine.
    UrlStream(StreamHandle handle, std::unique_ptr<InputSource> input, const NetConfig& config,
              std::atomic<std::uint64_t>* rejoins = nullptr);
    ~UrlStream();
    UrlStream(const UrlStream&) = delete;
    UrlStream& operator=(const UrlStream&) = delete;

    StreamHandle handle() const { return m_handle; }
    MixChannel& mix() { return m_mix; }
    ChannelInfo info() const { return {m_mix.rate, m_mix.chans}; }
    bool connected() const { return m_connected.load(std::memory_order_acquire); }
    bool tags(TagKind kind, std::vector<std::string>& lines) const;

    void addSync(SyncHandle sync, SyncProc proc, void* user);
    // After this returns no sync callback of the stream runs any more (when
    // called from one of them, none starts after the current one).
    void detachSyncs();

    // Engine, under the mix lock, once, while this stream is in no mixer
    // slot: this stream is to continue `old`. The reader takes the ring over
    // again until it has lined its audio up with `old`'s (MixChannel::caughtUp).
    void continueFrom(std::shared_ptr<UrlStream> old);

    // The newest audio this stream's reader has handed to its ring, and how
    // many frames it has handed over in all. Another reader's thread.
    struct Committed {
        std::vector<std::int16_t> tail;
        std::uint64_t frames = 0;
    };
    Committed committed() const;
    // Another reader's thread: this stream's reader hands nothing more to its
    // ring and ends; the ring ends after the frames committed so far, which
    // are returned (and published as MixChannel::endBytes).
    std::uint64_t freeze();
    // Whether the stream has been told to stop (freed).
    bool stopping() const { return m_stop.load(); }

    void startReader();
    // Asks the reader to end (its blocking read gives up within ~100 ms).
    void requestStop();
    // Waits for the reader to end and releases the connection and decoder.
    void join();

    // Guarded by the engine's mix lock: set once the handle was freed, so that
    // a call racing with the free cannot put the stream back into the mix.
    bool freed = false;

  private:
    void run();
    // Reads the current connection until it ends; true when it ended by
    // itself (not a stop, not junk), with everything it held decoded.
    bool readConnection();
    void beforeNetworkRead() override;
    // Hands a decoded frame's audio on, in the stream's format.
    void deliver(const AVFrame* frame);
    void receiveFrames();
    // Where decoded audio goes: the ring, or while a new connection is being
    // lined up, the pending audio.
    void take(const std::uint8_t* data, std::size_t bytes);
    void commit(const std::uint8_t* data, std::size_t bytes);
    void writeRing(const std::uint8_t* data, std::size_t bytes);
    // After a lost connection: connects again while the ring plays; false
    // when that cannot be done before it runs dry.
    bool rejoin();
    void continueRejoin();
    // Joins the pending audio onto the ring: after the old audio's last frame
    // when it was found in it, else as it is, across the gap.
    void finishRejoin();
    // Commits what a seam kept of the pending audio.
    void commitJoined(const SeamJoin::Join& join);
    // Continuing another stream: lines the audio up with the other's.
    void beginLineUp();
    void continueLineUp();
    // Joins the audio onto the ring after the other's last frame when it was
    // found in it, else the newest buffer length of it, to fade into; stops
    // the other's reader.
    void finishLineUp();
    bool frozen() const { return m_frozenFlag.load(std::memory_order_relaxed); }
    std::chrono::milliseconds ringLeft() const;
    // Waits, or less when a stop comes; false on a stop.
    bool restFor(std::chrono::milliseconds pause);
    // After each read: decides whether the connect burst has been taken.
    void noteProgress();
    void checkMeta();
    // A title the packet carries in the stream's data waits for its audio;
    // those whose audio the mixer has reached are announced.
    void takeInband(const AVPacket* packet);
    void releaseTitles();
    // The stream's audio has ended: the titles still waiting are announced
    // as their audio plays out of the ring, or at once on a stop.
    void playOutTitles();
    // After each packet read: the bytes taken from the server so far.
    void countReceived(std::uint64_t packetBytes);

    const StreamHandle m_handle;
    // Set by requestStop(); every connection's Interrupter polls it.
    std::atomic<bool> m_stop{false};
    std::unique_ptr<InputSource> m_input;  // reader thread only, once it runs
    const NetConfig m_config;
    const std::string m_url;
    const bool m_hls;
    const std::uint32_t m_readTimeoutMs;
    MixChannel m_mix;
    // Reader thread: telling the connect burst from the live edge.
    std::uint64_t m_decodedFrames = 0;
    BurstTrim m_burst;
    // Reader thread: lining up a new connection after a lost one, or with
    // the stream this one continues.
    std::atomic<std::uint64_t>* const m_rejoinTotal;
    AudioTail m_tail;  // the newest audio handed to the ring; written under m_tailMutex
    SeamJoin m_seam;
    std::size_t m_skipFrames = 0;  // new audio still to drop: the ring has it
    std::chrono::steady_clock::time_point m_lostAt{};
    std::chrono::steady_clock::duration m_searchTime{};
    // Continuing another stream. m_continueFrom is set once by the engine
    // before m_continueWanted (release); the reader loads the flag with
    // acquire and owns the pointer from then on, until it lets it go.
    std::shared_ptr<UrlStream> m_continueFrom;
    std::atomic<bool> m_continueWanted{false};
    // What this reader has committed, read and frozen by the reader of a
    // stream that continues this one.
    mutable std::mutex m_tailMutex;
    std::uint64_t m_committedFrames = 0;    // m_tailMutex
    bool m_frozen = false;                  // m_tailMutex
    std::atomic<bool> m_frozenFlag{false};  // m_frozen for this reader's loops, relaxed
    // Reader thread: telling audio from junk.
    JunkWatch m_junk;
    std::atomic<bool> m_connected{true};
    // Reader thread: bytes of the connections before this one, and the
    // packets of this one (for inputs that do not count their network bytes).
    std::uint64_t m_receivedBefore = 0;
    std::uint64_t m_packetBytes = 0;

    // Reader-thread conversion to 16-bit at the stream's rate and channels.
    SampleConverter m_converter;
    AVFrame* m_frame = nullptr;

    StreamTags m_tags;
    TitleQueue m_titles;  // reader thread

    // The reader's pause between reads at the live edge (set once it gets
    // there), and the longer one a server that sends a burst affords.
    std::chrono::milliseconds m_nap;
    const std::chrono::milliseconds m_napWithBurst;
    // Lets requestStop() cut the reader's pacing nap short.
    std::mutex m_napMutex;
    std::condition_variable m_napWake;
    bool m_napStop = false;  // m_napMutex

    std::thread m_reader;
    std::atomic<std::thread::id> m_readerId{};
};

}  // namespace qvm::audio
