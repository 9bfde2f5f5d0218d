/*
 * Implements IAudioEngine in memory so tests control what opens, device start-up and stream
 * queries return. All engine and stream state sits behind one mutex. Streams live in a map keyed
 * by handle and are created by open() from queued OpenScripts. Each IAudioEngine call stores its
 * result code in a thread-local that ErrorGetCode() reads back, so one thread's error never
 * overwrites another's. Tests change streams through the scripting setters and read back the
 * logged Calls. Sync and DSP callbacks run only when setMeta() or feedDsp() is called, on that
 * caller's thread and outside the lock.
 */
#include "support/FakeAudioEngine.h"

#include <algorithm>
#include <chrono>

namespace qvm::test {

using namespace qvm::audio;

namespace {
// Per thread, like the engine's last-error code: a call on one thread leaves other threads'
// ErrorGetCode() unchanged. It starts as kErrOk.
thread_local std::int32_t t_error = kErrOk;
}

// Stores the code and returns true only for kErrOk, so a bool method can end with `return
// fail(code)`. Handle-returning methods call it for the code alone.
bool FakeAudioEngine::fail(std::int32_t code) {
    t_error = code;
    return code == kErrOk;
}

// Callers already hold m_mutex.
void FakeAudioEngine::record(const std::string& op, StreamHandle stream, double value) {
    m_calls.push_back({op, stream, value});
}

// The returned pointer stays valid only while m_mutex is held and the entry is not erased.
FakeAudioEngine::Stream* FakeAudioEngine::find(StreamHandle stream) {
    const auto it = m_streams.find(stream);
    return it == m_streams.end() ? nullptr : &it->second;
}

const FakeAudioEngine::Stream* FakeAudioEngine::find(StreamHandle stream) const {
    const auto it = m_streams.find(stream);
    return it == m_streams.end() ? nullptr : &it->second;
}

// --- scripting ---

void FakeAudioEngine::scriptOpen(OpenScript script) {
    std::lock_guard lock(m_mutex);
    m_scripts.push_back(std::move(script));
}

// A counter rather than a flag: each blocked open compares against the count it saw on entry. So
// one call frees every open blocked at that moment, while an open that blocks later waits for the
// next call.
void FakeAudioEngine::releaseOpens() {
    std::lock_guard lock(m_mutex);
    ++m_releaseCount;
    m_released.notify_all();
}

// Lets a test wait until an open is actually parked before it aborts or releases it.
int FakeAudioEngine::blockedOpens() const {
    std::lock_guard lock(m_mutex);
    return m_blocked;
}

void FakeAudioEngine::setDevices(std::vector<std::string> names) {
    std::lock_guard lock(m_mutex);
    m_devices = std::move(names);
}

void FakeAudioEngine::refuseRate(std::uint32_t freq) {
    std::lock_guard lock(m_mutex);
    m_refusedRates.insert(freq);
}

void FakeAudioEngine::setVersionMismatch(std::string library) {
    std::lock_guard lock(m_mutex);
    m_versionMismatch = std::move(library);
}

// Like the other per-stream setters, this does nothing for an unknown handle.
void FakeAudioEngine::setFill(StreamHandle stream, std::int64_t buffer, std::int64_t end) {
    std::lock_guard lock(m_mutex);
    if (Stream* s = find(stream)) {
        s->state.buffer = buffer;
        s->state.end = end;
    }
}

void FakeAudioEngine::setConnected(StreamHandle stream, bool connected) {
    std::lock_guard lock(m_mutex);
    if (Stream* s = find(stream)) {
        s->state.connected = connected;
    }
}

// Any kind other than Icy or Http keeps only the first line as the metadata text. An empty list
// clears it.
void FakeAudioEngine::setTags(StreamHandle stream, TagKind kind, std::vector<std::string> lines) {
    std::lock_guard lock(m_mutex);
    if (Stream* s = find(stream)) {
        if (kind == TagKind::Icy) {
            s->state.icy = std::move(lines);
        } else if (kind == TagKind::Http) {
            s->state.http = std::move(lines);
        } else {
            s->state.meta = lines.empty() ? std::string() : lines.front();
        }
    }
}

void FakeAudioEngine::setLevel(StreamHandle stream, std::uint32_t level) {
    std::lock_guard lock(m_mutex);
    if (Stream* s = find(stream)) {
        s->level = level;
    }
}

void FakeAudioEngine::setPosition(StreamHandle stream, std::int64_t position) {
    std::lock_guard lock(m_mutex);
    if (Stream* s = find(stream)) {
        s->position = position;
    }
}

void FakeAudioEngine::setMeta(StreamHandle stream, std::string meta) {
    std::vector<std::pair<SyncHandle, std::pair<SyncProc, void*>>> syncs;
    {
        std::lock_guard lock(m_mutex);
        Stream* s = find(stream);
        if (s == nullptr) {
            return;
        }
        s->state.meta = std::move(meta);
        // The callbacks are copied while locked so they can run after the lock is dropped.
        syncs.assign(s->syncs.begin(), s->syncs.end());
    }
    // Outside the lock: a callback may call back into the engine.
    for (const auto& [handle, sync] : syncs) {
        sync.first(handle, stream, sync.second);
    }
}

// Returns false without calling anything when the handle is unknown or no DSP is installed.
bool FakeAudioEngine::feedDsp(StreamHandle stream, std::vector<std::int16_t>& block) {
    std::vector<std::pair<DspHandle, std::pair<DspProc, void*>>> dsps;
    {
        std::lock_guard lock(m_mutex);
        const Stream* s = find(stream);
        if (s == nullptr || s->dsps.empty()) {
            return false;
        }
        // The copy means a DSP removed by a callback during this pass is still called in this
        // pass.
        dsps.assign(s->dsps.begin(), s->dsps.end());
    }
    for (const auto& [handle, dsp] : dsps) {
        // The length is in bytes, two per 16-bit sample: a block of 512 samples is passed as 1024.
        dsp.first(handle, stream, block.data(), static_cast<std::uint32_t>(block.size() * 2),
                  dsp.second);
    }
    return true;
}

// Unlike StreamFree, this logs no "Free" call. Later calls on the handle fail with kErrHandle.
void FakeAudioEngine::endStream(StreamHandle stream) {
    std::lock_guard lock(m_mutex);
    m_streams.erase(stream);
}

// --- inspection ---

std::vector<FakeAudioEngine::Call> FakeAudioEngine::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// Matches the op name exactly, keeping the order in which the calls were made.
std::vector<FakeAudioEngine::Call> FakeAudioEngine::calls(const std::string& op) const {
    std::lock_guard lock(m_mutex);
    std::vector<Call> out;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(out),
                 [&op](const Call& c) { return c.op == op; });
    return out;
}

std::vector<FakeAudioEngine::Opened> FakeAudioEngine::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

bool FakeAudioEngine::exists(StreamHandle stream) const {
    std::lock_guard lock(m_mutex);
    return find(stream) != nullptr;
}

bool FakeAudioEngine::playing(StreamHandle stream) const {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    return s != nullptr && s->playing;
}

// -1 stands for an unknown handle, since a real volume is clamped to 0..1.
float FakeAudioEngine::volume(StreamHandle stream) const {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    return s != nullptr ? s->volume : -1.0f;
}

StreamHandle FakeAudioEngine::continues(StreamHandle stream) const {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    return s != nullptr ? s->continues : 0;
}

int FakeAudioEngine::dspCount(StreamHandle stream) const {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    return s != nullptr ? static_cast<int>(s->dsps.size()) : 0;
}

int FakeAudioEngine::initDevice() const {
    std::lock_guard lock(m_mutex);
    return m_initDevice;
}

std::uint32_t FakeAudioEngine::initFreq() const {
    std::lock_guard lock(m_mutex);
    return m_initFreq;
}

NetConfig FakeAudioEngine::netConfig() const {
    std::lock_guard lock(m_mutex);
    return m_config;
}

// --- IAudioEngine ---

std::string FakeAudioEngine::VersionMismatch() {
    std::lock_guard lock(m_mutex);
    t_error = kErrOk;
    return m_versionMismatch;
}

// Devices are numbered from 1: device 1 is m_devices[0]. With the default list only device 1
// exists, and 0 or 2 fail with kErrDevice.
bool FakeAudioEngine::GetDeviceInfo(int device, DeviceInfo& info) {
    std::lock_guard lock(m_mutex);
    if (device < 1 || device > static_cast<int>(m_devices.size())) {
        return fail(kErrDevice);
    }
    info.name = m_devices[static_cast<std::size_t>(device - 1)];
    return fail(kErrOk);
}

// The checks run in this order: already initialised, then device range, then refused rate. A
// non-zero m_initDevice marks the engine as initialised, which works because valid devices start
// at 1.
bool FakeAudioEngine::Init(int device, std::uint32_t freq) {
    std::lock_guard lock(m_mutex);
    if (m_initDevice != 0) {
        return fail(kErrAlready);
    }
    if (device < 1 || device > static_cast<int>(m_devices.size())) {
        return fail(kErrDevice);
    }
    if (m_refusedRates.count(freq) != 0) {
        return fail(kErrFreq);
    }
    m_initDevice = device;
    m_initFreq = freq;
    return fail(kErrOk);
}

// Drops every stream without logging a "Free" call. m_nextHandle is not reset, so handles freed
// here are never handed out again.
void FakeAudioEngine::Free() {
    std::lock_guard lock(m_mutex);
    m_initDevice = 0;
    m_initFreq = 0;
    m_streams.clear();
    t_error = kErrOk;
}

void FakeAudioEngine::SetNetConfig(const NetConfig& config) {
    std::lock_guard lock(m_mutex);
    m_config = config;
    t_error = kErrOk;
}

void FakeAudioEngine::setHlsSupported(bool supported) {
    std::lock_guard lock(m_mutex);
    m_hlsSupported = supported;
}

bool FakeAudioEngine::HlsSupported() {
    std::lock_guard lock(m_mutex);
    return m_hlsSupported;
}

std::uint64_t FakeAudioEngine::DeviceUnderruns() {
    t_error = kErrOk;
    return 0;
}

// Stalls are summed over live streams only: a freed or ended stream's stalls no longer count.
audio::EngineStats FakeAudioEngine::GetStats() {
    std::lock_guard lock(m_mutex);
    audio::EngineStats stats;
    for (const auto& [handle, stream] : m_streams) {
        stats.stalls += stream.stats.stalls;
    }
    stats.latePeriods = m_latePeriods;
    stats.deviceLost = m_deviceLost;
    stats.deviceLosses = m_deviceLosses;
    t_error = kErrOk;
    return stats;
}

// Only a change from not lost to lost is counted, so setDeviceLost(true) twice in a row counts
// once.
void FakeAudioEngine::setDeviceLost(bool lost) {
    std::lock_guard lock(m_mutex);
    if (lost && !m_deviceLost) {
        ++m_deviceLosses;
    }
    m_deviceLost = lost;
}

void FakeAudioEngine::setLatePeriods(std::uint64_t periods) {
    std::lock_guard lock(m_mutex);
    m_latePeriods = periods;
}

bool FakeAudioEngine::ChannelGetStats(StreamHandle stream, audio::StreamStats& stats) {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    if (s == nullptr) {
        return fail(kErrHandle);
    }
    stats = s->stats;
    return fail(kErrOk);
}

void FakeAudioEngine::setStats(StreamHandle stream, audio::StreamStats stats) {
    std::lock_guard lock(m_mutex);
    if (Stream* s = find(stream)) {
        s->stats = stats;
    }
}

StreamHandle FakeAudioEngine::StreamCreateURL(const std::string& url,
                                              const std::atomic<bool>* abort) {
    return open(url, false, abort);
}

StreamHandle FakeAudioEngine::HlsStreamCreateURL(const std::string& url,
                                                 const std::atomic<bool>* abort) {
    return open(url, true, abort);
}

// The URL is logged before the script is consulted, so failed and aborted opens also show up in
// opened(). Scripts are used first in, first out. With none queued, a default OpenScript succeeds.
StreamHandle FakeAudioEngine::open(const std::string& url, bool hls,
                                   const std::atomic<bool>* abort) {
    std::unique_lock lock(m_mutex);
    m_opened.push_back({url, hls});
    OpenScript script;
    if (!m_scripts.empty()) {
        script = std::move(m_scripts.front());
        m_scripts.erase(m_scripts.begin());
    }
    if (script.block) {
        ++m_blocked;
        const std::uint64_t release = m_releaseCount;
        // The abort flag is a plain atomic nobody notifies: look at it often.
        while (m_releaseCount == release && !(abort != nullptr && abort->load())) {
            m_released.wait_for(lock, std::chrono::milliseconds(2));
        }
        --m_blocked;
        // An unchanged count means the loop ended through the abort flag. If a release and an
        // abort land together, the release wins.
        if (m_releaseCount == release) {
            fail(kErrFileOpen);
            return 0;
        }
    }
    // Checked after the wait, so a released open can still fail with its scripted error.
    if (script.error != kErrOk) {
        fail(script.error);
        return 0;
    }
    // Handles start at 1 and only grow, leaving 0 as the failure value.
    const StreamHandle handle = m_nextHandle++;
    m_streams[handle].state = std::move(script);
    fail(kErrOk);
    return handle;
}

std::int32_t FakeAudioEngine::ErrorGetCode() {
    return t_error;
}

bool FakeAudioEngine::ChannelGetInfo(StreamHandle stream, ChannelInfo& info) {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    if (s == nullptr) {
        return fail(kErrHandle);
    }
    info = s->state.info;
    return fail(kErrOk);
}

bool FakeAudioEngine::ChannelGetTags(StreamHandle stream, TagKind kind,
                                     std::vector<std::string>& lines) {
    std::lock_guard lock(m_mutex);
    // Cleared first, so `lines` is empty on every failure.
    lines.clear();
    const Stream* s = find(stream);
    if (s == nullptr) {
        return fail(kErrHandle);
    }
    if (kind == TagKind::Icy) {
        lines = s->state.icy;
    } else if (kind == TagKind::Http) {
        lines = s->state.http;
    } else if (!s->state.meta.empty()) {
        lines.push_back(s->state.meta);
    }
    // A known stream with no lines of that kind fails with kErrNotAvail.
    return fail(lines.empty() ? kErrNotAvail : kErrOk);
}

SyncHandle FakeAudioEngine::ChannelSetSync(StreamHandle stream, SyncProc proc, void* user) {
    std::lock_guard lock(m_mutex);
    Stream* s = find(stream);
    if (s == nullptr) {
        fail(kErrHandle);
        return 0;
    }
    // Syncs and DSPs take ids from the same counter, so no sync handle equals a DSP handle.
    const SyncHandle sync = m_nextId++;
    s->syncs[sync] = {proc, user};
    record("SetSync", stream, sync);
    fail(kErrOk);
    return sync;
}

DspHandle FakeAudioEngine::ChannelSetDSP(StreamHandle stream, DspProc proc, void* user, int) {
    std::lock_guard lock(m_mutex);
    Stream* s = find(stream);
    if (s == nullptr) {
        fail(kErrHandle);
        return 0;
    }
    const DspHandle dsp = m_nextId++;
    s->dsps[dsp] = {proc, user};
    record("SetDSP", stream, dsp);
    fail(kErrOk);
    return dsp;
}

// Logged before the lookup, so removals on unknown handles are recorded too. A DSP not installed
// on this stream fails with kErrHandle.
bool FakeAudioEngine::ChannelRemoveDSP(StreamHandle stream, DspHandle dsp) {
    std::lock_guard lock(m_mutex);
    record("RemoveDSP", stream, dsp);
    Stream* s = find(stream);
    if (s == nullptr || s->dsps.erase(dsp) == 0) {
        return fail(kErrHandle);
    }
    return fail(kErrOk);
}

bool FakeAudioEngine::ChannelSetVolume(StreamHandle stream, float volume) {
    // A default time_point lies in the past, so the ramp time comes out as 0 (at once). This call
    // is logged as "SetVolume" just like a ramp.
    return ChannelRampVolume(stream, volume, std::chrono::steady_clock::time_point{});
}

namespace {
// Seconds from now until `end`, never negative: 1.5 s ahead gives 1.5, any past time gives 0.
double SecondsUntil(std::chrono::steady_clock::time_point end) {
    return std::max(0.0,
                    std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count());
}
}  // namespace

bool FakeAudioEngine::ChannelRampVolume(StreamHandle stream, float volume,
                                        std::chrono::steady_clock::time_point end) {
    std::lock_guard lock(m_mutex);
    // The requested value is logged before clamping: asking for 1.3 logs 1.3 but stores 1.0.
    record("SetVolume", stream, volume);
    Stream* s = find(stream);
    if (s == nullptr) {
        return fail(kErrHandle);
    }
    s->volume = std::clamp(volume, 0.0f, 1.0f);
    s->rampSeconds = SecondsUntil(end);
    return fail(kErrOk);
}

// Unlike the channel calls, this logs nothing and leaves the thread's error code alone.
void FakeAudioEngine::SetMainVolume(float volume, std::chrono::steady_clock::time_point end) {
    std::lock_guard lock(m_mutex);
    m_mainVolume = std::clamp(volume, 0.0f, 1.0f);
    m_mainRampSeconds = SecondsUntil(end);
}

float FakeAudioEngine::mainVolume() const {
    std::lock_guard lock(m_mutex);
    return m_mainVolume;
}

double FakeAudioEngine::mainRampSeconds() const {
    std::lock_guard lock(m_mutex);
    return m_mainRampSeconds;
}

double FakeAudioEngine::rampSeconds(StreamHandle stream) const {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    return s != nullptr ? s->rampSeconds : -1.0;
}

bool FakeAudioEngine::ChannelPlay(StreamHandle stream) {
    std::lock_guard lock(m_mutex);
    record("Play", stream, 0);
    Stream* s = find(stream);
    if (s == nullptr) {
        return fail(kErrHandle);
    }
    s->playing = true;
    return fail(kErrOk);
}

// The checks run in this order: both handles known and distinct, then matching rate and channel
// count (44100/2 against 48000/2 gives kErrFormat), then the old stream playing, then the new one
// neither playing nor already continuing. On success the new stream takes the old one's volume.
bool FakeAudioEngine::ChannelContinue(StreamHandle stream, StreamHandle old) {
    std::lock_guard lock(m_mutex);
    record("Continue", stream, old);
    Stream* s = find(stream);
    const Stream* o = find(old);
    if (s == nullptr || o == nullptr || s == o) {
        return fail(kErrHandle);
    }
    if (s->state.info.freq != o->state.info.freq || s->state.info.chans != o->state.info.chans) {
        return fail(kErrFormat);
    }
    if (!o->playing) {
        return fail(kErrNoPlay);
    }
    if (s->playing || s->continues != 0) {
        return fail(kErrAlready);
    }
    s->continues = old;
    s->playing = true;
    s->volume = o->volume;
    return fail(kErrOk);
}

// A known handle always sets kErrOk. Connected is reported as 1 or 0.
std::int64_t FakeAudioEngine::StreamGetFilePosition(StreamHandle stream, FilePos what) {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    if (s == nullptr) {
        fail(kErrHandle);
        return -1;
    }
    fail(kErrOk);
    switch (what) {
        case FilePos::Connected:
            return s->state.connected ? 1 : 0;
        case FilePos::End:
            return s->state.end;
        case FilePos::Buffer:
            return s->state.buffer;
    }
    // Reached only for a FilePos value outside the three handled cases.
    return -1;
}

std::uint32_t FakeAudioEngine::ChannelGetLevel(StreamHandle stream) {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    if (s == nullptr) {
        fail(kErrHandle);
        // An unknown handle returns a value with all bits set.
        return 0xFFFFFFFFu;
    }
    fail(kErrOk);
    return s->level;
}

std::int64_t FakeAudioEngine::ChannelGetPosition(StreamHandle stream) {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    if (s == nullptr) {
        fail(kErrHandle);
        return -1;
    }
    fail(kErrOk);
    return s->position;
}

// Only forward moves within the buffered bytes are allowed, and they use up the buffer. From
// position 100 with buffer 500, moving to 300 leaves buffer 300. Moving to 700 or to 50 fails with
// kErrPosition.
bool FakeAudioEngine::ChannelSetPosition(StreamHandle stream, std::int64_t position) {
    std::lock_guard lock(m_mutex);
    record("SetPosition", stream, static_cast<double>(position));
    Stream* s = find(stream);
    if (s == nullptr) {
        return fail(kErrHandle);
    }
    if (position < s->position || position - s->position > s->state.buffer) {
        return fail(kErrPosition);
    }
    s->state.buffer -= position - s->position;
    s->position = position;
    return fail(kErrOk);
}

// Logged even for unknown handles. A second free of the same handle fails with kErrHandle.
bool FakeAudioEngine::StreamFree(StreamHandle stream) {
    std::lock_guard lock(m_mutex);
    record("Free", stream, 0);
    return fail(m_streams.erase(stream) != 0 ? kErrOk : kErrHandle);
}

}  // namespace qvm::test
