/*
 * Serves one connection's scripted stream for the test server. StreamSession::run opens its own
 * encoder, then alternates among three things: produce turns tone and silence steps into encoded
 * audio and queues every step as an action at its sample position; perform carries out a due
 * action; sendPacket writes the next packet. All body bytes pass through sendBody, which inserts
 * ICY metadata blocks every metaint bytes when metadata was requested, while waitUntilDue paces
 * sending against the wall clock. SharedAudio instead encodes a shared mount once and caches its
 * packets, so runShared only picks a starting index and forwards packets. Steps that take effect
 * are reported to the server through stamp as timeline entries.
 */
#include "support/StreamSession.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/TimeBase.h"
#include "support/SocketIo.h"

namespace qvm::test {
namespace {

using Clock = std::chrono::steady_clock;

// Largest metadata payload: the block's length byte counts 16-byte units, so 255 units is the most
// one byte can express; longer titles are cut to this.
constexpr std::size_t kMaxMetadataBytes = 255 * 16;

// Lets std::visit take one lambda per alternative; the deduction guide below builds the type from
// the lambdas passed in.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Header values come from test code; keep them on one line.
std::string OneLine(std::string text) {
    // Without this, a CR or LF in a value would end its header line early or add header lines of
    // its own.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

}  // namespace

// Any status not listed gets the generic "Error".
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Error";
    }
}

// Content-Length is always the body's size, even when headOnly leaves the body off, so a HEAD
// reply announces what a GET would carry.
std::string SimpleReply(int status, const std::string& contentType, const std::string& body,
                        bool headOnly) {
    std::string reply = "HTTP/1.0 " + std::to_string(status) + " " + ReasonPhrase(status) +
                        "\r\nContent-Type: " + contentType +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\nServer: qvm-test-streamer\r\n\r\n";
    if (!headOnly) {
        reply += body;
    }
    return reply;
}

// StepKindName fails to compile if a Step alternative has no lambda here, since Overloaded has no
// fallback.
const char* StepKindName(const Step& step) {
    return std::visit(Overloaded{
                          [](const Tone&) { return "tone"; },
                          [](const Silence&) { return "silence"; },
                          [](const Stall&) { return "stall"; },
                          [](const Disconnect&) { return "disconnect"; },
                          [](const Title&) { return "title"; },
                          [](const HttpError&) { return "http-error"; },
                          [](const Garbage&) { return "garbage"; },
                          [](const Html&) { return "html"; },
                      },
                      step);
}

// A refused format throws from the constructor. The encoder's initial padding is kept so
// packetAfter can convert stream seconds to sample positions.
SharedAudio::SharedAudio(const MountSpec& spec) : m_spec(spec) {
    const std::string refusal = m_encoder.open(spec.sampleRate, spec.channels, spec.bitrateKbps);
    if (!refusal.empty()) {
        throw std::invalid_argument(refusal);
    }
    m_padding = m_encoder.initialPadding();
}

// Feeds at most 1152 samples of the current tone or silence step per call and skips every other
// step kind. At the end of a non-looping script it flushes the encoder once, guarded by m_ended,
// and returns false from then on; a looping script restarts at step 0.
bool SharedAudio::produce() {
    if (m_step >= m_spec.script.size()) {
        if (!m_spec.loop) {
            if (!m_ended) {
                m_encoder.finish();
                m_ended = true;
            }
            return false;
        }
        m_step = 0;
    }
    const Step& step = m_spec.script[m_step];
    const Tone* tone = std::get_if<Tone>(&step);
    const Silence* silence = std::get_if<Silence>(&step);
    if (tone == nullptr && silence == nullptr) {
        ++m_step;  // nothing but sound is shared
        return true;
    }
    // -1 marks a step not yet begun, so its length in samples is computed once. Example: 0.5 s at
    // 44100 Hz is 22050 samples, fed as 19 calls of 1152 and a last call of 162.
    if (m_stepSamplesLeft < 0) {
        const double seconds = tone ? tone->seconds : silence->seconds;
        constexpr double kCentury = 100.0 * 365 * 86400;
        m_stepSamplesLeft = seconds >= kCentury ? std::numeric_limits<std::int64_t>::max()
                                                : std::max<std::int64_t>(
                                                      0, std::llround(seconds * m_spec.sampleRate));
    }
    const std::int64_t n = std::min<std::int64_t>(m_stepSamplesLeft, 1152);
    m_encoder.addTone(tone ? tone->frequency : 0.0, tone ? tone->amplitude : 0.0, n,
                      tone ? tone->rightAmplitude : -1.0);
    m_stepSamplesLeft -= n;
    // A zero-length step also ends here: n is 0, the count stays 0 and the step advances on the
    // same call.
    if (m_stepSamplesLeft == 0) {
        m_stepSamplesLeft = -1;
        ++m_step;
    }
    return true;
}

// Encodes on demand while holding the mutex, so the first listener to ask for an index encodes it
// and later listeners read the cached copy. Pending encoder packets are drained before more audio
// is produced. Returns false only when the script has ended and no packet remains.
bool SharedAudio::packet(std::size_t index, Mp3Packet& out) {
    std::lock_guard lock(m_mutex);
    while (m_packets.size() <= index) {
        if (m_encoder.hasPacket()) {
            m_packets.push_back(m_encoder.takePacket());
        } else if (!produce() && !m_encoder.hasPacket()) {
            return false;
        }
    }
    out = m_packets[index];
    return true;
}

std::size_t SharedAudio::packetAfter(double streamSeconds) {
    // Removes the encoder's initial padding to get an encoder sample position. It then scans from
    // packet 0 for the first packet whose end lies past that position, encoding up to it if no
    // listener has yet. Example: 2.0 s at 44100 Hz with a padding of 500 gives sample 87700.
    const auto sample = static_cast<std::int64_t>(streamSeconds * m_spec.sampleRate) - m_padding;
    Mp3Packet p;
    std::size_t index = 0;
    // If the script ends before that point, the index is one past the last packet, so packet()
    // then returns false for it.
    while (packet(index, p) && p.pts + p.duration <= sample) {
        ++index;
    }
    return index;
}

// m_toMetadata starts at metaint, so the first metadata block follows the first metaint body
// bytes.
StreamSession::StreamSession(StreamServer& server, StreamServer::Record& record, int fd, int stopFd,
                             const MountSpec& spec, Script script, bool metadata, bool headOnly,
                             std::shared_ptr<SharedAudio> shared, Clock::time_point epoch)
    : m_server(server),
      m_record(record),
      m_fd(fd),
      m_stopFd(stopFd),
      m_spec(spec),
      m_script(std::move(script)),
      m_metadata(metadata),
      m_headOnly(headOnly),
      m_shared(std::move(shared)),
      m_epoch(epoch),
      m_toMetadata(spec.metaint) {}

// An encoder refusal gets a 500 reply. A HEAD request gets only the 200 head, and a shared mount
// hands off to runShared. Otherwise each turn of the loop does exactly one of: produce more,
// perform a due action, send a packet, or stop.
void StreamSession::run() {
    if (!m_encoder.open(m_spec.sampleRate, m_spec.channels, m_spec.bitrateKbps).empty()) {
        io::SendAll(m_fd, m_stopFd, SimpleReply(500, "text/plain", "encoder refused the format\n"));
        m_server.recordResponse(m_record, 500, false);
        return;
    }
    if (m_headOnly) {
        sendHead();
        return;
    }
    if (m_shared) {
        runShared();
        return;
    }
    while (!io::IsStopped(m_stopFd)) {
        // Producing until a packet appears or the script is done gives the action test below a
        // packet position to compare against.
        if (!m_encoder.hasPacket() && !m_produced) {
            produce();
            continue;
        }
        // An action goes before the first packet holding any sample at or after its position.
        if (!m_actions.empty() &&
            (!m_encoder.hasPacket() ||
             m_actions.front().position <
                 m_encoder.nextPacket().pts + m_encoder.nextPacket().duration)) {
            // Copied before pop_front, which would destroy the element a reference points to.
            const Action action = m_actions.front();
            m_actions.pop_front();
            // A false from perform ends the connection, whether from a disconnect, an error reply,
            // an endless stall or a failed send.
            if (!perform(action)) {
                break;
            }
            continue;
        }
        if (m_encoder.hasPacket()) {
            if (!sendPacket(m_encoder.takePacket())) {
                break;
            }
            continue;
        }
        break;  // the script has ended
    }
    // Steps reached but never carried by a packet (e.g. a zero-length tone at the end).
    for (TimelineEntry& entry : m_waitingForPacket) {
        stamp(entry);
    }
    m_waitingForPacket.clear();
}

// Joins the mount's single stream at the mount clock's current point, scaled by pace and less
// burstSeconds, so already-due packets go out at once. A non-positive pace counts as 1. Example:
// 10 s after the epoch, with pace 2 and a 3 s burst, sending starts at the packet that ends after
// 17 s of stream.
void StreamSession::runShared() {
    const double pace = m_spec.pace > 0 ? m_spec.pace : 1.0;
    const double live = std::chrono::duration<double>(Clock::now() - m_epoch).count() * pace;
    Mp3Packet packet;
    for (std::size_t next = m_shared->packetAfter(live - m_spec.burstSeconds);
         m_shared->packet(next, packet); ++next) {
        if (io::IsStopped(m_stopFd) || !sendPacket(packet)) {
            return;
        }
    }
}

// Unlike SharedAudio::produce, this queues one action for each non-audio step and one for each
// audio step when it begins. The audio step's action lets perform stamp that step when its first
// packet goes out.
void StreamSession::produce() {
    if (m_step >= m_script.size()) {
        // A looping script that neither sounds nor waits would spin for ever.
        if (m_spec.loop && m_loopTakesTime) {
            m_step = 0;
            ++m_loop;
            // Each new pass must again make sound or wait, or the script ends instead of looping.
            m_loopTakesTime = false;
        } else {
            m_encoder.finish();
            m_produced = true;
            return;
        }
    }
    const Step& step = m_script[m_step];
    const Tone* tone = std::get_if<Tone>(&step);
    const Silence* silence = std::get_if<Silence>(&step);
    if (tone || silence) {
        if (m_stepSamplesLeft < 0) {
            const double seconds = tone ? tone->seconds : silence->seconds;
            // kForever (or anything beyond a century) must not go through
            // llround, which gives nothing useful for infinity.
            constexpr double kCentury = 100.0 * 365 * 86400;
            m_stepSamplesLeft =
                seconds >= kCentury
                    ? std::numeric_limits<std::int64_t>::max()
                    : std::max<std::int64_t>(0, std::llround(seconds * m_spec.sampleRate));
            // The position is the number of samples fed before this step's first chunk, on the
            // same timeline as packet pts.
            m_actions.push_back({m_encoder.samplesFed(), m_step, m_loop});
        }
        const std::int64_t n = std::min<std::int64_t>(m_stepSamplesLeft, 1152);
        if (tone) {
            m_encoder.addTone(tone->frequency, tone->amplitude, n, tone->rightAmplitude);
        } else {
            m_encoder.addTone(0.0, 0.0, n);
        }
        m_stepSamplesLeft -= n;
        // Only a chunk with samples counts, so a pass made only of zero-length tones ends the
        // script rather than looping.
        m_loopTakesTime = m_loopTakesTime || n > 0;
        if (m_stepSamplesLeft == 0) {
            m_stepSamplesLeft = -1;
            ++m_step;
        }
        return;
    }
    // Non-audio steps take no samples, so consecutive ones queue at the same position and run in
    // script order.
    m_actions.push_back({m_encoder.samplesFed(), m_step, m_loop});
    const Stall* stall = std::get_if<Stall>(&step);
    const Garbage* garbage = std::get_if<Garbage>(&step);
    // Of the non-audio steps, only a stall or garbage step with a positive size counts as taking
    // time.
    if ((stall && stall->seconds > 0) || (garbage && garbage->bytes > 0)) {
        m_loopTakesTime = true;
    }
    ++m_step;
}

// Returns false when the connection should end. Audio step actions only wait for their first
// packet. Titles wait for the next metadata block, or are stamped at once when the client has no
// metadata.
bool StreamSession::perform(const Action& action) {
    const Step& step = m_script[action.step];
    const double position = streamSecondsAt(action.position);
    if (std::holds_alternative<Tone>(step) || std::holds_alternative<Silence>(step)) {
        m_waitingForPacket.push_back(entryFor(action, position));
        return true;
    }
    if (const auto* title = std::get_if<Title>(&step)) {
        if (!m_metadata) {
            stamp(entryFor(action, position));
            return true;
        }
        // A raw title is sent as given; otherwise it is wrapped as StreamTitle='...';. A later
        // title arriving before the next block replaces the text, and both entries are stamped
        // when that block goes out.
        m_pendingMeta = title->raw ? title->text : "StreamTitle='" + title->text + "';";
        m_metaPending = true;
        m_waitingForMeta.push_back(entryFor(action, position));
        return true;
    }
    if (const auto* stall = std::get_if<Stall>(&step)) {
        stamp(entryFor(action, position));
        // An infinite stall holds the connection open until the stop descriptor fires, then ends
        // it.
        if (std::isinf(stall->seconds)) {
            io::WaitForStop(m_stopFd);
            return false;
        }
        const Clock::time_point began = Clock::now();
        const auto length = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(0.0, stall->seconds)));
        if (io::SleepOrStop(m_stopFd, length)) {
            return false;
        }
        // Only stalls after the head push the pacing schedule, because m_start is set when the
        // head goes out; an earlier stall just delays the head.
        if (m_headSent) {
            m_stalled += Clock::now() - began;
        }
        return true;
    }
    if (const auto* garbage = std::get_if<Garbage>(&step)) {
        if (!sendHead() || !waitUntilDue(position)) {
            return false;
        }
        const bool sent = sendGarbage(garbage->bytes);
        stamp(entryFor(action, position));
        // Garbage occupies stream time as if it were audio at the mount's bitrate, and that time
        // shifts every later position. Example: 16000 bytes at 128 kbps adds 16000*8/128000 = 1 s.
        m_garbageSeconds +=
            static_cast<double>(garbage->bytes) * 8.0 / (m_spec.bitrateKbps * 1000.0);
        return sent;
    }
    // Disconnect, HttpError and Html end the connection; the two replies only
    // when nothing has been answered yet.
    if (!m_headSent) {
        if (const auto* error = std::get_if<HttpError>(&step)) {
            io::SendAll(
                m_fd, m_stopFd,
                SimpleReply(error->code, "text/plain",
                            std::to_string(error->code) + " " + ReasonPhrase(error->code) + "\n"));
            m_server.recordResponse(m_record, error->code, false);
        } else if (std::holds_alternative<Html>(step)) {
            io::SendAll(m_fd, m_stopFd,
                        SimpleReply(200, "text/html; charset=utf-8",
                                    "<!DOCTYPE html>\n<html><head><title>Welcome</title></head>"
                                    "<body><h1>Welcome</h1><p>This is a web page, not a stream.</p>"
                                    "</body></html>\n"));
            m_server.recordResponse(m_record, 200, false);
        }
    }
    // Disconnect reaches here directly. A terminating step is stamped even when a head was already
    // sent and no reply goes out.
    stamp(entryFor(action, position));
    return false;
}

// Audio steps waiting for a packet are stamped only after that packet is fully written.
bool StreamSession::sendPacket(const Mp3Packet& packet) {
    if (!sendHead() || !waitUntilDue(streamSecondsAt(packet.pts))) {
        return false;
    }
    if (!sendBody(packet.data.data(), packet.data.size())) {
        return false;
    }
    for (TimelineEntry& entry : m_waitingForPacket) {
        stamp(entry);
    }
    m_waitingForPacket.clear();
    return true;
}

// Fills 4096-byte chunks from the fixed-seed generator, so the bytes depend only on how much
// garbage this session has sent. They pass through sendBody and so get metadata blocks too.
bool StreamSession::sendGarbage(std::size_t bytes) {
    std::vector<std::uint8_t> chunk(4096);
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, chunk.size());
        for (std::size_t i = 0; i < n; ++i) {
            chunk[i] = static_cast<std::uint8_t>(m_random());
        }
        if (!sendBody(chunk.data(), n)) {
            return false;
        }
        bytes -= n;
    }
    return true;
}

// Sent once; after a failed send m_headSent stays false. m_start, the base of the pacing schedule,
// is taken only after the head has gone out.
bool StreamSession::sendHead() {
    if (m_headSent) {
        return true;
    }
    std::string head = m_spec.icyStatusLine ? "ICY 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
    head += "Content-Type: " + OneLine(m_spec.contentType) + "\r\n";
    if (!m_spec.icyName.empty()) {
        head += "icy-name: " + OneLine(m_spec.icyName) + "\r\n";
    }
    // A negative icyBr leaves the header out.
    if (m_spec.icyBr >= 0) {
        head += "icy-br: " + std::to_string(m_spec.icyBr) + "\r\n";
    }
    // icy-metaint is announced only when the client asked for metadata, the same condition under
    // which sendBody inserts blocks.
    if (m_metadata) {
        head += "icy-metaint: " + std::to_string(m_spec.metaint) + "\r\n";
    }
    head += "Cache-Control: no-cache\r\nConnection: close\r\nServer: qvm-test-streamer\r\n\r\n";
    if (!io::SendAll(m_fd, m_stopFd, head)) {
        return false;
    }
    m_headSent = true;
    m_start = Clock::now();
    m_server.recordResponse(m_record, 200, m_metadata);
    return true;
}

// With metadata, writes are cut at each metaint boundary. Example: metaint 8192, 3000 bytes left
// before the next block and a 4000-byte write become 3000 bytes, a metadata block, then 1000 bytes
// with 7192 to go.
bool StreamSession::sendBody(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const std::size_t n = m_metadata ? std::min<std::size_t>(size, m_toMetadata) : size;
        if (!io::SendAll(m_fd, m_stopFd, data, n)) {
            return false;
        }
        m_server.recordBody(m_record, n);
        data += n;
        size -= n;
        if (m_metadata) {
            m_toMetadata -= static_cast<int>(n);
            if (m_toMetadata == 0) {
                m_toMetadata = m_spec.metaint;
                if (!sendMetadataBlock()) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool StreamSession::sendMetadataBlock() {
    // With no pending title, the block is a single zero length byte.
    std::string block(1, '\0');
    if (m_metaPending) {
        std::string text = m_pendingMeta.substr(0, kMaxMetadataBytes);
        // Pads with NULs to a multiple of 16; the length byte counts 16-byte units. Example: 30
        // bytes become 32, with length byte 2.
        text.resize((text.size() + 15) / 16 * 16, '\0');
        block[0] = static_cast<char>(text.size() / 16);
        block += text;
    }
    if (!io::SendAll(m_fd, m_stopFd, block)) {
        return false;
    }
    m_server.recordBody(m_record, block.size());
    // Titles are stamped only once their block is fully written.
    if (m_metaPending) {
        m_metaPending = false;
        for (TimelineEntry& entry : m_waitingForMeta) {
            stamp(entry);
        }
        m_waitingForMeta.clear();
    }
    return true;
}

// Without realTime, everything is sent as fast as possible. Example, unshared with pace 1 and a 2
// s burst: a packet at 5 s is due 3 s after the head plus stall time, and anything at 2 s or
// earlier goes at once.
bool StreamSession::waitUntilDue(double streamSeconds) {
    if (!m_spec.realTime) {
        return true;
    }
    // Audio may lead the wall clock by the burst; stalls push the schedule out
    // by their length, so the stream resumes in real time rather than catching up.
    const double pace = m_spec.pace > 0 ? m_spec.pace : 1.0;
    // A shared mount's audio is due when the mount's own clock reaches it.
    const auto lead = std::chrono::duration<double>(
        (m_shared ? streamSeconds : streamSeconds - m_spec.burstSeconds) / pace);
    const Clock::time_point due = (m_shared ? m_epoch : m_start + m_stalled) +
                                  std::chrono::duration_cast<Clock::duration>(lead);
    const Clock::time_point now = Clock::now();
    if (due <= now) {
        return true;
    }
    // Returns false if the stop descriptor fires during the wait.
    return !io::SleepOrStop(m_stopFd, due - now);
}

// Adds the encoder's initial padding to the input sample position, the inverse of the conversion
// in SharedAudio::packetAfter. It clamps at 0 and then adds the time garbage has occupied.
double StreamSession::streamSecondsAt(std::int64_t position) const {
    const double samples = static_cast<double>(position + m_encoder.initialPadding());
    return std::max(0.0, samples / m_spec.sampleRate) + m_garbageSeconds;
}

// sentAt and sentTick are left for stamp to fill.
TimelineEntry StreamSession::entryFor(const Action& action, double streamSeconds) const {
    TimelineEntry entry;
    entry.step = action.step;
    entry.loop = action.loop;
    entry.kind = StepKindName(m_script[action.step]);
    entry.streamSeconds = streamSeconds;
    return entry;
}

// Records both the steady clock and TickCount64 at the moment of recording; the entry is taken by
// value, so queued entries stay unchanged.
void StreamSession::stamp(TimelineEntry entry) {
    entry.sentAt = Clock::now();
    entry.sentTick = TickCount64();
    m_server.recordStep(m_record, std::move(entry));
}

}  // namespace qvm::test
