// The channel's stream: connect attempts, playback, metadata, the sample tap
// and the block queue.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "channel/Channel.h"
#include "channel/ChannelContext.h"
#include "channel/StreamText.h"
#include "config/Settings.h"
#include "lang/Language.h"

namespace qvm {

void TfrChannelForm::StartConnect() {
    const std::string url = m_url.toStdString();
    const bool hls = IsHlsUrl(url) && m_engine.HlsSupported();
    m_thread = std::make_unique<TConnectThread>(m_engine, url, hls);
}

void TfrChannelForm::RunPlay() {
    GetHTTPInfo();
    m_tap.freq.store(m_freq, std::memory_order_relaxed);
    m_tap.chans.store(m_chans, std::memory_order_relaxed);
    // Every new stream is measured afresh, also one that continues the old
    // one: its format may differ, and the figures then describe one stream.
    m_tap.loudness.Restart(m_freq, m_chans);
    m_metaChanged.store(true, std::memory_order_relaxed);
    m_engine.ChannelSetSync(m_stream, &TfrChannelForm::MetaSync, &m_metaChanged);
    m_stallsSeen = 0;
    m_rejoinsSeen = 0;
    m_rejoinGapsSeen = 0;
    // A stream that continues the old one has its tap, its volume and its
    // place in the mix already.
    if (!std::exchange(m_continued, false)) {
        m_dspHandle = m_engine.ChannelSetDSP(m_stream, &SampleTap, &m_tap, 0);
        m_dspStream = m_dspHandle != 0 ? m_stream : 0;
        // Silent until the fader and the controller bring it up on air.
        m_engine.ChannelSetVolume(m_stream, 0.0f);
        m_engine.ChannelPlay(m_stream);
    }
    SetStatus(ChannelStatus::Play);
    m_rules.ScheduleRestart(m_nowTick, Wall());
}

// Reader thread: only the flag.
void TfrChannelForm::MetaSync(audio::SyncHandle, audio::StreamHandle, void* user) {
    static_cast<std::atomic<bool>*>(user)->store(true, std::memory_order_relaxed);
}

void TfrChannelForm::GetHTTPInfo() {
    audio::ChannelInfo info;
    if (m_engine.ChannelGetInfo(m_stream, info)) {
        m_freq = info.freq;
        m_bitrateText = QString::number(info.freq);
        m_chans = info.chans;
    }
    std::vector<std::string> lines;
    if (!m_engine.ChannelGetTags(m_stream, audio::TagKind::Icy, lines) || lines.empty()) {
        m_engine.ChannelGetTags(m_stream, audio::TagKind::Http, lines);
    }
    const StreamHeaders headers = ParseStreamHeaders(lines);
    if (headers.station) {
        m_stationName = *headers.station;
    }
    if (headers.bitrate) {
        m_bitrateText = *headers.bitrate;
    }
    UpdateTitle();
}

QString TfrChannelForm::BitrateLine() const {
    return qvm::BitrateLine(m_ctx.language, m_bitrateText, m_chans);
}

void TfrChannelForm::UpdateTitle() {
    m_infoLine = BitrateLine();
    m_view->setInfoLines(m_infoLine, m_stationName, m_title);
    m_titleChanged = true;
}

void TfrChannelForm::DoMeta() {
    if (!m_metaChanged.exchange(false, std::memory_order_relaxed)) {
        return;
    }
    std::vector<std::string> lines;
    if (!m_engine.ChannelGetTags(m_stream, audio::TagKind::Meta, lines) || lines.empty()) {
        return;
    }
    std::optional<std::string> raw = ParseStreamTitle(lines.front());
    // Compared as received, so a title that needed decoding is announced once.
    if (!raw || *raw == m_rawTitle) {
        return;
    }
    m_rawTitle = std::move(*raw);
    ++m_counters.titleChanges;
    m_title = DecodeStreamText(m_rawTitle, kLongTextBytes);
    UpdateTitle();
}

double TfrChannelForm::Get_Buffer_Percent() const {
    const std::int64_t end = m_engine.StreamGetFilePosition(m_stream, audio::FilePos::End);
    if (end <= 0) {
        return 0;
    }
    std::int64_t buffered = m_engine.StreamGetFilePosition(m_stream, audio::FilePos::Buffer);
    if (m_continuing && m_oldStream != 0) {
        // What the old stream still plays comes first.
        buffered = std::min(
            end, buffered + std::max<std::int64_t>(0, m_engine.StreamGetFilePosition(
                                                          m_oldStream, audio::FilePos::Buffer)));
    }
    return static_cast<double>(buffered * 100) / static_cast<double>(end);
}

void TfrChannelForm::RemoveTap() {
    if (m_dspHandle == 0) {
        return;
    }
    m_engine.ChannelRemoveDSP(m_dspStream, m_dspHandle);
    m_dspHandle = 0;
    m_dspStream = 0;
    // The engine returns only once no call can still run; the flag covers an
    // engine that does not.
    m_tap.waitIdle();
}

void TfrChannelForm::CloseURL() {
    if (m_stream == 0) {
        return;
    }
    if (m_dspStream == m_stream) {
        RemoveTap();
    }
    m_engine.StreamFree(m_stream);
    m_stream = 0;
    m_continued = false;
    // During a planned restart the tap still feeds the queue from the old
    // stream: the queue is cleared only once no tap can push into it.
    if (m_dspHandle == 0 && m_oldDspHandle == 0) {
        m_streamBuffer.Clear(false);
        m_tap.loudness.Stop();
    }
    ShowLevels();
}

void TfrChannelForm::CloseOldURL() {
    m_restarting = false;
    m_continuing = false;
    if (m_oldStream == 0) {
        return;
    }
    if (m_oldDspHandle != 0) {
        m_engine.ChannelRemoveDSP(m_oldStream, m_oldDspHandle);
        m_oldDspHandle = 0;
        // The tap also runs for the new stream: this waits at most for a call
        // of that one, which touches nothing the old stream owns.
        m_tap.waitIdle();
    }
    if (m_dspStream == m_oldStream) {
        RemoveTap();
    }
    m_engine.StreamFree(m_oldStream);
    m_oldStream = 0;
}

bool TfrChannelForm::ContinueOldStream() {
    if (m_oldStream == 0 || m_stream == 0) {
        return false;
    }
    // The tap goes on the new stream first: the engine may switch to it at
    // once, and from then on only its callbacks run.
    const audio::DspHandle tap = m_engine.ChannelSetDSP(m_stream, &SampleTap, &m_tap, 0);
    if (!m_engine.ChannelContinue(m_stream, m_oldStream)) {
        if (tap != 0) {
            m_engine.ChannelRemoveDSP(m_stream, tap);
        }
        return false;
    }
    if (m_dspStream == m_oldStream) {
        m_oldDspHandle = m_dspHandle;
    }
    m_dspHandle = tap;
    m_dspStream = tap != 0 ? m_stream : 0;
    m_continuing = true;
    m_continued = true;
    return true;
}

void TfrChannelForm::CheckHandOver() {
    if (!m_continuing || m_oldStream == 0) {
        return;
    }
    audio::StreamStats stats;
    // Gone from the mix, or gone altogether: it has played its last.
    if (!m_engine.ChannelGetStats(m_oldStream, stats) || stats.handedOver) {
        CloseOldURL();
    }
}

void TfrChannelForm::Work_With_StreamBuffer() {
    const bool onAir = m_index == m_ctx.onAirIndex.load(std::memory_order_relaxed);
    int slot = 0;
    while (const PcmBlock* block = m_streamBuffer.Pop(m_nowTick, &slot)) {
        if (onAir) {
            // Due at once: it keeps the tapped block's time.
            m_ctx.mainQueue.Push(block->Time, block->samples(), block->Length, block->Freq,
                                 block->Chans);
        }
        m_silence.Process(block->samples(), block->Length, static_cast<std::uint32_t>(block->Freq),
                          block->Chans);
        m_deadSide.Process(block->samples(), block->Length, static_cast<std::uint32_t>(block->Freq),
                           block->Chans);
        m_streamBuffer.Release(slot);
    }
    SyncDeadSideFault();
}

void TfrChannelForm::RampVolume(double target, double seconds) {
    const auto volume = static_cast<float>(std::clamp(target, 0.0, 1.0));
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::max(seconds, 0.0)));
    if (m_stream != 0) {
        m_engine.ChannelRampVolume(m_stream, volume, end);
    }
    // The old stream of a planned restart is the one heard: it follows fades too.
    if (m_oldStream != 0) {
        m_engine.ChannelRampVolume(m_oldStream, volume, end);
    }
}

PeakDb TfrChannelForm::Get_Channel_Level() const {
    const audio::StreamHandle h = m_oldStream != 0 ? m_oldStream : m_stream;
    const std::uint32_t level = h != 0 ? m_engine.ChannelGetLevel(h) : 0;
    const auto toDb = [](std::uint32_t w) {
        if (w == 0 || w == 0xFFFF) {
            return -100.0;
        }
        if (w >= 32768) {
            return 0.0;
        }
        return 20.0 * std::log10(w / 32768.0);
    };
    return {toDb(level & 0xFFFFu), toDb(level >> 16)};
}

}  // namespace qvm
