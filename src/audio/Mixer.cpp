#include "audio/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvm::audio {

namespace {

// Clips to the 16-bit range and rounds half away from zero. Written so that it
// vectorises: separate buffers, and the operand order of maxps and minps.
void ClipToInt16(const float* __restrict in, std::int16_t* __restrict out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        float v = in[i] > -32768.0f ? in[i] : -32768.0f;
        v = v < 32767.0f ? v : 32767.0f;
        out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(v + std::copysign(0.5f, v)));
    }
}

// The largest magnitudes of the first two channels (of the only one, for
// mono) among `frames` interleaved frames. Stereo gets a loop of its own so
// that it vectorises.
void PeaksOf(const std::int16_t* __restrict samples, std::size_t frames, std::uint32_t chans,
             std::uint32_t& left, std::uint32_t& right) {
    std::int32_t l = 0;
    std::int32_t r = 0;
    const auto magnitude = [](std::int32_t v) { return v < 0 ? -v : v; };
    if (chans == 2) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int32_t a = magnitude(samples[2 * i]);
            const std::int32_t b = magnitude(samples[2 * i + 1]);
            l = l > a ? l : a;
            r = r > b ? r : b;
        }
    } else {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int32_t a = magnitude(samples[i * chans]);
            l = l > a ? l : a;
            if (chans > 1) {
                const std::int32_t b = magnitude(samples[i * chans + 1]);
                r = r > b ? r : b;
            }
        }
        if (chans == 1) {
            r = l;
        }
    }
    left = static_cast<std::uint32_t>(l);
    right = static_cast<std::uint32_t>(r);
}

// Sound that starts or stops mid-waveform clicks: a stream's first audio
// after silence rises, and its last before a gap falls, over this long.
constexpr std::uint32_t kEdgeMs = 5;

// Scales `frames` interleaved frames by a linear ramp, up from near 0 or down
// to near 0, so that the edge itself moves no further than the ramp's step.
void RampEdge(std::int16_t* samples, std::size_t frames, std::uint32_t chans, bool up) {
    const float step = 1.0f / static_cast<float>(frames + 1);
    for (std::size_t i = 0; i < frames; ++i) {
        const float gain = step * static_cast<float>(up ? i + 1 : frames - i);
        for (std::uint32_t c = 0; c < chans; ++c) {
            std::int16_t& v = samples[i * chans + c];
            v = static_cast<std::int16_t>(std::lrint(static_cast<float>(v) * gain));
        }
    }
}

// Adds `frames` stereo frames of `in` into `sum`, each scaled by the ramp's
// gain for frame `at` + 1 + its index of the frames to come.
void AddWithGain(float* __restrict sum, const float* __restrict in, std::uint32_t frames,
                 const GainRamp& ramp, std::uint32_t at) {
    const std::uint64_t left = ramp.framesLeft();
    const auto ramping =
        static_cast<std::uint32_t>(left > at ? std::min<std::uint64_t>(left - at, frames) : 0);
    if (ramping > 0) {
        const float first = ramp.gainAt(at + 1) * 32768.0f;
        const float step = ramp.slope() * 32768.0f;
        for (std::uint32_t j = 0; j < 2 * ramping; ++j) {
            sum[j] += in[j] * (first + step * static_cast<float>(j >> 1));
        }
    }
    const float gain = ramp.target() * 32768.0f;
    for (std::uint32_t j = 2 * ramping; j < 2 * frames; ++j) {
        sum[j] += in[j] * gain;
    }
}

// Scales `frames` stereo frames in place by the ramp's gains of the frames to come.
void ScaleByGain(float* sum, std::uint32_t frames, const GainRamp& ramp) {
    const auto ramping =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(ramp.framesLeft(), frames));
    const float first = ramp.gainAt(1);
    const float step = ramp.slope();
    for (std::uint32_t j = 0; j < 2 * ramping; ++j) {
        sum[j] *= first + step * static_cast<float>(j >> 1);
    }
    const float gain = ramp.target();
    if (gain != 1.0f) {
        for (std::uint32_t j = 2 * ramping; j < 2 * frames; ++j) {
            sum[j] *= gain;
        }
    }
}

// Stream formats the engine takes (NetInput refuses others).
constexpr std::uint32_t kMaxStreamRate = 192000;
constexpr std::uint32_t kMaxStreamChannels = 8;

}  // namespace

std::size_t MixChannel::CapacityFor(std::size_t nominalBytes, std::size_t bytesPerSecond,
                                    bool segmented) {
    std::size_t headroom = std::clamp(nominalBytes / 2, bytesPerSecond, 5 * bytesPerSecond);
    if (segmented) {
        headroom = std::max(headroom, 15 * bytesPerSecond);
    }
    return nominalBytes + headroom;
}

MixChannel::MixChannel(StreamHandle streamHandle, std::uint32_t sampleRate, std::uint32_t channels,
                       std::size_t nominal, Shape shape)
    : handle(streamHandle),
      rate(sampleRate),
      chans(channels),
      nominalBytes(nominal),
      resumeBytes(nominal / 2),
      live(shape.live),
      ring(CapacityFor(nominal, std::size_t{sampleRate} * channels * 2, shape.segmented),
           std::size_t{channels} * 2),
      wakeBytes(std::min<std::size_t>(ring.capacity() / 4,
                                      std::size_t{sampleRate} * channels * 2 * kWakeMs / 1000)),
      caughtUp(!shape.burst) {}

std::uint32_t Mixer::MaxFrames(std::uint32_t periodFrames, std::uint32_t deviceRate,
                               std::uint32_t rate) {
    // A period at the fastest drift correction, the converter's cushion and
    // its rounding.
    const double frames = (periodFrames + 2.0 * DeviceConverter::kCushionFrames) * rate /
                          deviceRate * (1.0 + DriftControl::kMaxDeviation);
    return static_cast<std::uint32_t>(frames) + 8;
}

Mixer::Mixer(std::uint32_t deviceRate, std::uint32_t periodFrames, const GainMailbox* mainGain)
    : m_rate(deviceRate),
      m_period(periodFrames),
      m_mainBox(mainGain),
      m_native(std::size_t{MaxFrames(periodFrames, deviceRate, kMaxStreamRate)} *
               kMaxStreamChannels),
      m_fading(m_native.size()),
      m_converted(std::size_t{periodFrames} * 2),
      m_sum(std::size_t{periodFrames} * 2) {}

Mixer::~Mixer() = default;

std::unique_ptr<Mixer::Slot> Mixer::prepare(MixChannel* channel, std::uint32_t deviceRate,
                                            std::uint32_t periodFrames) {
    if (channel->rate == 0 || channel->rate > kMaxStreamRate || channel->chans == 0 ||
        channel->chans > kMaxStreamChannels) {
        return nullptr;
    }
    auto slot = std::make_unique<Slot>();
    slot->channel = channel;
    slot->converter =
        std::make_unique<DeviceConverter>(channel->rate, channel->chans, deviceRate,
                                          MaxFrames(periodFrames, deviceRate, channel->rate));
    if (!slot->converter->valid()) {
        return nullptr;
    }
    const double frameBytes = channel->frameBytes();
    // The fill held is the buffer length; never more than half way up the
    // headroom, so that there is always room to show a sender running fast.
    slot->drift = DriftControl(
        static_cast<double>(channel->nominalBytes) / frameBytes,
        static_cast<double>(channel->nominalBytes + channel->ring.capacity()) / 2 / frameBytes,
        channel->rate, static_cast<double>(periodFrames) / deviceRate);
    slot->rejoins = channel->rejoins.load(std::memory_order_acquire);
    slot->carry.resize(std::size_t{MaxFrames(periodFrames, deviceRate, channel->rate)} *
                       channel->chans);
    return slot;
}

std::unique_ptr<Mixer::Slot> Mixer::insert(std::unique_ptr<Slot> slot) {
    if (!slot || contains(slot->channel)) {
        return slot;
    }
    m_slots.push_back(std::move(slot));
    return nullptr;
}

std::unique_ptr<Mixer::Slot> Mixer::remove(MixChannel* channel) {
    for (const auto& s : m_slots) {
        if (s->successor == channel) {
            s->successor = nullptr;
            s->successorSeen = false;
        }
        if (s->fadingOut == channel) {
            s->fadingOut = nullptr;
        }
    }
    const auto at = std::find_if(m_slots.begin(), m_slots.end(),
                                 [channel](const auto& s) { return s->channel == channel; });
    if (at == m_slots.end()) {
        return nullptr;
    }
    if (MixChannel* next = (*at)->successor) {
        // The stream continuing it takes its place at once; it stays silent
        // until its reader hands it the ring (caughtUp), and then until it
        // holds enough to play on, as after running dry.
        (*at)->channel = next;
        (*at)->stalled = true;
        (*at)->successor = nullptr;
        (*at)->successorSeen = false;
        (*at)->carryFrames = (*at)->carryAt = 0;
        (*at)->rejoins = next->rejoins.load(std::memory_order_acquire);
        (*at)->drift.reanchor();
        return nullptr;
    }
    std::unique_ptr<Slot> slot = std::move(*at);
    m_slots.erase(at);
    return slot;
}

bool Mixer::add(MixChannel* channel) {
    if (contains(channel)) {
        return true;
    }
    std::unique_ptr<Slot> slot = prepare(channel, m_rate, m_period);
    if (!slot) {
        return false;
    }
    insert(std::move(slot));
    return true;
}

bool Mixer::contains(const MixChannel* channel) const {
    return std::any_of(m_slots.begin(), m_slots.end(), [channel](const auto& s) {
        return s->channel == channel || s->successor == channel || s->fadingOut == channel;
    });
}

bool Mixer::succeed(MixChannel* channel, MixChannel* next) {
    if (contains(next)) {
        return false;
    }
    for (const auto& s : m_slots) {
        if (s->channel == channel) {
            if (s->successor != nullptr) {
                return false;
            }
            s->successor = next;
            s->successorSeen = false;
            return true;
        }
    }
    return false;
}

bool Mixer::waiting(const MixChannel* channel) const {
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [channel](const auto& s) { return s->successor == channel; });
}

void Mixer::mix(std::int16_t* out, std::uint32_t periods, RampClock::time_point now) {
    m_anyDrained = false;
    periods = std::max<std::uint32_t>(periods, 1);
    for (const auto& slot : m_slots) {
        slot->gain.take(slot->channel->volume, now, m_rate, m_period);
        slot->peakL = slot->peakR = 0;
    }
    if (m_mainBox != nullptr) {
        m_main.take(*m_mainBox, now, m_rate, m_period);
    }
    for (std::uint32_t part = 0; part < periods; ++part) {
        std::fill(m_sum.begin(), m_sum.end(), 0.0f);
        for (const auto& slot : m_slots) {
            mixSlot(*slot);
            slot->gain.advance(m_period);
        }
        if (!m_main.steady() || m_main.target() != 1.0f) {
            ScaleByGain(m_sum.data(), m_period, m_main);
        }
        m_main.advance(m_period);
        ClipToInt16(m_sum.data(), out + std::size_t{part} * m_sum.size(), m_sum.size());
    }
}

double Mixer::followDrift(Slot& slot) {
    MixChannel& ch = *slot.channel;
    if (const std::uint32_t rejoins = ch.rejoins.load(std::memory_order_acquire);
        rejoins != slot.rejoins) {
        slot.rejoins = rejoins;
        slot.drift.reanchor();
    }
    // What plays next: at a splice, the new stream's ring follows the old one's.
    std::size_t frames = ch.ring.readable() / ch.frameBytes() + slot.carryFrames - slot.carryAt;
    if (slot.successorSeen) {
        frames += slot.successor->ring.readable() / ch.frameBytes();
    }
    return slot.drift.update(static_cast<double>(frames));
}

void Mixer::handOver(Slot& slot) {
    if (slot.successor == nullptr) {
        return;
    }
    MixChannel& old = *slot.channel;
    MixChannel& next = *slot.successor;
    const HandOver how = next.handOver.load(std::memory_order_acquire);
    if (how == HandOver::None) {
        return;
    }
    if (!slot.successorSeen) {
        // The fill it holds from now on (the new ring counts) changed at once.
        slot.successorSeen = true;
        slot.drift.reanchor();
    }
    if (how == HandOver::Spliced) {
        // The old stream plays on until at most a period of it is left, all
        // of it written; that goes first in the new stream's place.
        const std::uint64_t end = old.endBytes.load(std::memory_order_acquire);
        const std::uint64_t taken = old.ring.totalRead();
        if (end == UINT64_MAX || old.ring.totalWritten() < end ||
            end - std::min(end, taken) > slot.carry.size() * 2) {
            return;
        }
        slot.carryFrames =
            old.ring.read(slot.carry.data(), end - std::min(end, taken)) / old.frameBytes();
        slot.carryAt = 0;
        old.handedOver.store(true, std::memory_order_relaxed);
    } else {
        slot.fadingOut = &old;
        slot.fadeDone = 0;
    }
    slot.channel = &next;
    slot.successor = nullptr;
    slot.successorSeen = false;
    slot.rejoins = next.rejoins.load(std::memory_order_acquire);
}

std::size_t Mixer::takeBlock(Slot& slot, std::size_t bytes) {
    MixChannel& ch = *slot.channel;
    const std::size_t frameBytes = ch.frameBytes();
    std::size_t got = 0;
    if (slot.carryAt < slot.carryFrames) {
        got = std::min(bytes, (slot.carryFrames - slot.carryAt) * frameBytes);
        std::memcpy(m_native.data(), slot.carry.data() + slot.carryAt * ch.chans, got);
        slot.carryAt += got / frameBytes;
    }
    got += ch.ring.read(m_native.data() + got / 2, bytes - got);
    if (slot.fadingOut == nullptr || got == 0) {
        return got;
    }
    // Equal power: the two are different audio, whose levels add as powers.
    MixChannel& old = *slot.fadingOut;
    const std::size_t frames = got / frameBytes;
    const std::size_t fadeFrames = std::size_t{ch.rate} * kCrossFadeMs / 1000;
    const std::size_t fading =
        std::min(frames, fadeFrames - std::min<std::size_t>(slot.fadeDone, fadeFrames));
    const std::size_t oldFrames = old.ring.read(m_fading.data(), fading * frameBytes) / frameBytes;
    for (std::size_t i = 0; i < fading; ++i) {
        const double w =
            static_cast<double>(slot.fadeDone + i + 1) / static_cast<double>(fadeFrames + 1);
        const double in = std::sin(w * M_PI / 2);
        const double out = i < oldFrames ? std::cos(w * M_PI / 2) : 0.0;
        for (std::uint32_t c = 0; c < ch.chans; ++c) {
            const std::size_t k = i * ch.chans + c;
            const double v = m_native[k] * in + m_fading[k] * out;
            m_native[k] = static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
        }
    }
    slot.fadeDone += static_cast<std::uint32_t>(fading);
    if (slot.fadeDone >= fadeFrames) {
        old.handedOver.store(true, std::memory_order_relaxed);
        slot.fadingOut = nullptr;
    }
    return got;
}

void Mixer::mixSlot(Slot& slot) {
    handOver(slot);
    MixChannel& ch = *slot.channel;
    const std::uint32_t chans = ch.chans;
    const std::size_t frameBytes = ch.frameBytes();

    // Unheard: the stream is still consumed, tapped and metered, but converting
    // it would be wasted work. The ramp is linear within the period, so it is
    // silent throughout when it is at both ends.
    const bool heard = slot.gain.gainAt(0) != 0.0f || slot.gain.gainAt(m_period) != 0.0f;
    const bool done = ch.readerDone.load(std::memory_order_acquire);
    if (!ch.caughtUp.load(std::memory_order_acquire)) {
        ch.level.store(0, std::memory_order_relaxed);
        slot.silent = true;
        return;  // the reader still trims the ring: not ours yet
    }

    if (slot.stalled) {
        if (!done && ch.ring.readable() < ch.resumeBytes) {
            ch.level.store(0, std::memory_order_relaxed);
            return;  // silent until enough has gathered again
        }
        slot.stalled = false;
        ch.stalled.store(false, std::memory_order_relaxed);
        slot.drift.restart();
    }

    // This period's share of native frames at the drift control's rate. A
    // heard stream takes what its converter needs for one period, so that the
    // converter's own ratio sets the pace; an unheard one carries the
    // fraction over.
    const double ratio = slot.drift.ratio();
    std::uint32_t want = 0;
    if (heard) {
        slot.converter->setRatio(ratio);
        want = slot.converter->inputFor(m_period);
    } else {
        slot.phase += static_cast<double>(m_period) * ch.rate / m_rate * ratio;
        want = static_cast<std::uint32_t>(slot.phase);
        slot.phase -= want;
    }
    want = std::min(want, MaxFrames(m_period, m_rate, ch.rate));

    const std::size_t wantBytes = std::size_t{want} * frameBytes;
    const std::size_t got = takeBlock(slot, wantBytes);
    if (got > 0) {
        ch.tookBlock();
    }
    const std::size_t gotSamples = got / 2;

    // The DSP callbacks see only real samples, in the stream's own format.
    if (got > 0) {
        for (const DspEntry& dsp : ch.dsps) {
            try {
                dsp.proc(dsp.handle, ch.handle, m_native.data(), static_cast<std::uint32_t>(got),
                         dsp.user);
            } catch (...) {
                // A failing callback costs its block, never the mix.
            }
        }
    }

    std::uint32_t peakL = 0;
    std::uint32_t peakR = 0;
    PeaksOf(m_native.data(), gotSamples / chans, chans, peakL, peakR);
    slot.peakL = std::max(slot.peakL, peakL);
    slot.peakR = std::max(slot.peakR, peakR);
    ch.level.store(slot.peakL | (slot.peakR << 16), std::memory_order_relaxed);

    // Smoothing the edges comes after the callbacks and the meter: they see
    // the stream as it came.
    const std::size_t gotFrames = gotSamples / chans;
    const std::size_t edge = std::size_t{ch.rate} * kEdgeMs / 1000;
    if (got > 0 && slot.silent) {
        RampEdge(m_native.data(), std::min(gotFrames, edge), chans, true);
        slot.silent = false;
    }
    if (got < wantBytes) {
        if (got > 0) {
            const std::size_t n = std::min(gotFrames, edge);
            RampEdge(m_native.data() + (gotFrames - n) * chans, n, chans, false);
        }
        slot.silent = true;
        std::memset(m_native.data() + gotSamples, 0, wantBytes - got);
        if (done) {
            if (ch.ring.readable() == 0) {
                ch.drained.store(true, std::memory_order_release);
                m_anyDrained = true;
            }
        } else {
            // Ran dry: what there was plays, then one clean gap.
            slot.stalled = true;
            ch.stalled.store(true, std::memory_order_relaxed);
            ch.stalls.fetch_add(1, std::memory_order_relaxed);
            m_stalls.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!slot.stalled && !done && ch.live) {
        ch.ratio.store(static_cast<float>(followDrift(slot)), std::memory_order_relaxed);
    }

    if (!heard) {
        return;
    }
    slot.converter->push(m_native.data(), want);
    const std::uint32_t n = slot.converter->pull(m_converted.data(), m_period);

    // Should the converter ever come up short, the gap goes in front, where the
    // stream would have started anyway, rather than into the middle of it.
    const std::uint32_t offset = m_period - n;
    AddWithGain(m_sum.data() + std::size_t{offset} * 2, m_converted.data(), n, slot.gain, offset);
}

}  // namespace qvm::audio
