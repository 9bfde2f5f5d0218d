#include "channel/Channel.h"

#include <algorithm>
#include <cmath>

#include "base/Helpers.h"
#include "channel/ChannelContext.h"
#include "channel/StreamText.h"
#include "config/Settings.h"
#include "lang/Language.h"

namespace qvm {

TfrChannelForm::TfrChannelForm(ChannelContext& ctx, int index, IChannelView* view)
    : m_ctx(ctx),
      m_engine(ctx.engine),
      m_view(view != nullptr ? view : &m_nullView),
      m_index(index),
      m_rules(ctx.settings),
      m_fader(ctx.wallClock),
      // Break timing starts from NowTick: a Play before the first tick must
      // not see 0 ("not timing").
      m_nowTick(static_cast<std::int64_t>(TickCount64())) {
    m_fader.SetValue(0);
    const auto setVolume = [this](TQVFader&, double v) { Fader_SetVolume(v); };
    m_fader.OnChange = setVolume;
    m_fader.OnEnd = setVolume;
    m_fader.OnStart = setVolume;
    m_fader.OnRamp = [this](double target, double seconds) { RampVolume(target, seconds); };
    m_silence.SetMode(TSilence::Off, 0, 0);
    m_silence.OnDetect = [this](TSilence&, std::uint8_t mode) { onSilence(mode); };
    m_deadSide.OnChange = [this](TDeadSide&, TDeadSide::Side side) { onDeadSide(side); };
    m_streamBuffer.Init(kChannelQueueSlots);
    m_tap.ctx = &m_ctx;
    m_tap.queue = &m_streamBuffer;
    m_tap.index = m_index;
    m_view->showLookButton(0);
    m_view->setInfoLines({}, {}, {});
    m_view->setLevels(-90.3, -90.3);
}

TfrChannelForm::~TfrChannelForm() {
    SetStatus(ChannelStatus::Stop);
    if (m_thread) {
        // Aborted by the stop above, so the wait is short.
        m_thread->Join();
        if (m_thread->Handle() != 0) {
            m_engine.StreamFree(m_thread->Handle());
        }
        m_thread.reset();
    }
    CloseOldURL();
    CloseURL();
    m_streamBuffer.Clear(true);
}

// --- operations ---

void TfrChannelForm::SetData(const ChannelSettings& data) {
    const QString url = CutUtf8(data.URL, kLongTextBytes);
    if (url != m_url) {
        m_counters = {};
    }
    m_url = url;
    m_view->setCaption(m_url);
    m_always = data.Always;
    m_tap.ampGain.store(data.Amp != 0 ? CalcAmplifier(data.Amp / 10.0) : 1.0,
                        std::memory_order_relaxed);
    m_rules.SetPlan(RestartPlan::Unpack(data.Restart));
    if (m_rules.PlayStart() > 0) {
        m_rules.ScheduleRestart(m_nowTick, Wall());
    }
}

double TfrChannelForm::CalcAmplifier(double dB) {
    return Power10(std::clamp(dB, -20.0, 20.0) / 20.0);
}

void TfrChannelForm::Play() {
    if (m_status == ChannelStatus::Stop) {
        SetStatus(ChannelStatus::Connect);
    }
    ShowLookButton();
}

void TfrChannelForm::Stop() {
    m_inChild = 0;
    SetStatus(ChannelStatus::Stop);
    m_silence.SetMode(TSilence::Off, 0, 0);
    m_deadSide.SetMode(false, 0, 0, 0);
    m_silenceFault = false;
    m_deadSideFault = false;
    m_message.clear();
    m_messageChanged = false;
    m_view->setMessage({});
    DrawSilenceAndBreaker();
    ShowLevels();
    m_stationName.clear();
    m_bitrateText.clear();
    m_title.clear();
    m_rawTitle.clear();
    m_chans = 0;
    UpdateTitle();  // tells the studio program the empty title if this channel is on air
    ShowLookButton();
}

void TfrChannelForm::StopByFader() {
    if (!m_always) {
        m_silence.SetMode(TSilence::Off, 0, 0);
        m_deadSide.SetMode(false, 0, 0, 0);
        ClearDeadSideMessage();
        m_silenceFault = false;
        m_deadSideFault = false;
        SetInChild(kChildSilence, false);  // no event: the controller is taking it off air
    }
    if (m_always) {
        m_fader.OnEnd = [this](TQVFader&, double v) { Fader_SetVolume(v); };
    } else {
        m_fader.OnEnd = [this](TQVFader&, double v) { FinishAndStop(v); };
    }
    m_fader.FadeTo(0, m_ctx.settings.ChFadeOut);
}

void TfrChannelForm::FinishAndStop(double value) {
    Fader_SetVolume(value);
    Stop();
    m_fader.OnEnd = [this](TQVFader&, double v) { Fader_SetVolume(v); };
}

void TfrChannelForm::Fader_SetVolume(double value) {
    m_channelVolume = std::clamp(value, 0.0, 1.0);
    ShowVolume();
}

void TfrChannelForm::ArmSilence() {
    const PlayerSettings& s = m_ctx.settings;
    m_silence.SetMode(TSilence::WatchSilence, s.SilenceTime, s.SilenceLevel);
    m_deadSide.SetMode(s.DeadSide != kDeadSideOff, s.SilenceTime, s.RestoreTime, s.SilenceLevel);
    // Whoever arms clears the silence bit too.
    m_silenceFault = false;
    m_deadSideFault = false;
}

void TfrChannelForm::Init_Status() {
    m_inChild = 0;
    ArmSilence();
    ClearDeadSideMessage();  // watched afresh: a side still dead is reported again
    m_rules.ClearFaults(m_nowTick);
}

double TfrChannelForm::Wall() const {
    return m_ctx.wallClock();
}

// --- the tick ---

void TfrChannelForm::Tick(std::int64_t now) {
    m_nowTick = now;
    m_tap.loudness.Collect();
    if (ThreadComplete()) {
        switch (m_status) {
            case ChannelStatus::Stop:
                TickStop();
                break;
            case ChannelStatus::Connect:
                TickConnect();
                break;
            case ChannelStatus::Buffer:
                TickBuffer();
                break;
            case ChannelStatus::Play:
                TickPlay();
                break;
            case ChannelStatus::Error:
                TickError();
                break;
        }
    }
    CheckHandOver();
    Work_With_StreamBuffer();
    ShowVolume();
    ShowErrorMSG();
    // Counters, indicator and meter change with every tick; nobody sees them
    // on a page that is not shown, which catches up the moment it is.
    if (m_view->presenting()) {
        DrawSilenceAndBreaker();
    }
    CheckRestarter();
}

bool TfrChannelForm::ThreadComplete() {
    if (!m_thread) {
        return true;
    }
    if (!m_thread->Done()) {
        return false;
    }
    const std::unique_ptr<TConnectThread> thread = std::move(m_thread);
    const audio::StreamHandle handle = thread->Handle();
    if (thread->Aborted()) {
        // Left behind by Stop: whatever it opened is no one's.
        if (handle != 0) {
            m_engine.StreamFree(handle);
        }
        return true;
    }
    if (!m_restarting) {
        CloseURL();
    }
    m_stream = handle;
    if (m_status == ChannelStatus::Stop) {
        CloseURL();
    } else if (m_stream != 0) {
        ++m_counters.connections;
        m_message.clear();
        m_messageChanged = true;
        if (m_restarting) {
            ContinueOldStream();
        }
        SetStatus(ChannelStatus::Buffer);
    } else {
        SetErrorMessage(thread->ErrorCode() != 0 ? thread->ErrorCode() : -1);
        SetError();
    }
    return true;
}

void TfrChannelForm::SetMessage(const QString& text) {
    if (text != m_message) {
        m_message = CutUtf8(text, kLongTextBytes);
        m_messageChanged = true;
    }
}

void TfrChannelForm::SetErrorMessage(std::int32_t code) {
    ++m_counters.errors[code];
    SetMessage(ErrorText(m_ctx.language, code));
}

void TfrChannelForm::SetError() {
    CloseOldURL();
    CloseURL();
    ShowGauge(0);
    ShowStatus(ChannelStatus::Error);
    SetStatus(ChannelStatus::Error);
}

void TfrChannelForm::SetStatus(ChannelStatus status) {
    if (status == m_status) {
        return;
    }
    m_status = status;
    switch (status) {
        case ChannelStatus::Stop:
            // The UI thread never waits for the network: the attempt is told to
            // give up and is collected by a later tick (or the destructor).
            if (m_thread) {
                m_thread->Abort();
            }
            m_rules.Stopped();
            CloseOldURL();  // a stopped channel is silent, also during a planned restart
            CloseURL();
            break;
        case ChannelStatus::Connect:
            m_rules.Connecting(m_nowTick);
            break;
        case ChannelStatus::Buffer:
            m_rules.Buffering(m_nowTick);
            break;
        case ChannelStatus::Play:
            m_rules.Playing(m_nowTick);
            break;
        case ChannelStatus::Error:
            CloseURL();
            m_lastBufferPercent = 0;
            m_rules.Failed(m_nowTick);
            break;
    }
}

void TfrChannelForm::TickStop() {
    m_rules.ClearReconnect();
    CloseURL();
    ShowStatus(ChannelStatus::Stop);
    ShowGauge(0);
}

void TfrChannelForm::TickConnect() {
    m_rules.ClearReconnect();
    if (m_rules.ErrorCount() == 0) {
        ShowStatus(ChannelStatus::Connect);
    }
    TickLevels();
    ShowGauge(0);
    StartConnect();
}

void TfrChannelForm::TickBuffer() {
    if (m_engine.StreamGetFilePosition(m_stream, audio::FilePos::Connected) <= 0) {
        return;  // the buffering watchdog keeps running
    }
    ShowStatus(ChannelStatus::Buffer);
    CountReceived();
    const double p = Get_Buffer_Percent();
    ShowGauge(static_cast<int>(p));
    TickLevels();
    if (p > m_lastBufferPercent) {
        m_rules.Buffering(m_nowTick);
    }
    m_lastBufferPercent = p;
    if (p > 90) {
        if (m_restarting && !m_continuing) {
            CloseOldURL();
        }
        RunPlay();
        ArmSilence();
        if (SetInChild(kChildSilence, false)) {
            StartStopChild();
        }
        if (OnOnline) {
            OnOnline(m_index);
        }
        m_messageChanged = false;
        m_message = m_ctx.language.Text(keys::msg::Online);
        m_view->setMessage(m_message);
    }
}

bool TfrChannelForm::CheckStreamHealth() {
    audio::StreamStats stats;
    if (!m_engine.ChannelGetStats(m_stream, stats)) {
        return true;  // gone: the watchdog below sees the empty buffer
    }
    // Before the error below: a connection restored from a server that then
    // sends nothing playable is reported too, not lost with its stream.
    TakeFigures(stats);
    if (stats.stalls > m_stallsSeen) {
        m_counters.stalls += stats.stalls - m_stallsSeen;
        m_stallsSeen = stats.stalls;
        LogLine(m_ctx.language.Text(keys::msg::Stalled));
    }
    if (stats.rejoins > m_rejoinsSeen) {
        // Nobody heard it, but the link blipped: the engineer should know.
        const bool gap = stats.rejoinGaps > m_rejoinGapsSeen;
        m_counters.rejoins += stats.rejoins - m_rejoinsSeen;
        m_rejoinsSeen = stats.rejoins;
        m_rejoinGapsSeen = stats.rejoinGaps;
        LogLine(m_ctx.language.Text(gap ? keys::msg::RejoinedGap : keys::msg::Rejoined));
    }
    if (stats.error != audio::kErrOk) {
        // The reader gave up on what the server sends (no decodable audio):
        // a failed connection like a failed open, with its back-off and log
        // line, rather than an endless round of immediate reconnects. It
        // counts as a reconnect, so that a server that fails this way again
        // and again is a break, and a substitute takes the air.
        m_rules.NoteReconnect(m_nowTick);
        SetErrorMessage(stats.error);
        SetError();
        return false;
    }
    return true;
}

void TfrChannelForm::CountReceived() {
    audio::StreamStats stats;
    if (m_engine.ChannelGetStats(m_stream, stats)) {
        TakeFigures(stats);
    }
}

double TfrChannelForm::DriftPpm() const {
    // The rate is a float: rounded to what it can tell.
    return m_stream != 0 ? std::round((m_figures.ratio - 1.0) * 1e7) / 10.0 : 0.0;
}

void TfrChannelForm::TakeFigures(const audio::StreamStats& stats) {
    m_figures = stats;
    m_counters.CountReceived(m_stream, stats.receivedBytes);
}

void TfrChannelForm::TickPlay() {
    if (!CheckStreamHealth()) {
        return;
    }
    ShowStatus(ChannelStatus::Play, m_silence.Mode() == TSilence::WatchSound, m_deadSide.Dead());
    TickLevels();
    const double prev = m_lastBufferPercent;
    m_lastBufferPercent = Get_Buffer_Percent();
    ShowGauge(static_cast<int>(m_lastBufferPercent));
    m_rules.WatchFill(m_nowTick, prev, m_lastBufferPercent);

    // The wall clock is read only while a restart is planned.
    if (m_rules.NextRestart() > 0 && m_rules.RestartDue(Wall(), m_ctx.MainFaderValue())) {
        m_rules.ClearRestart();
        // The playing stream moves aside and stays audible until the new one
        // has buffered.
        m_oldStream = m_stream;
        m_stream = 0;
        m_restarting = true;
        ++m_counters.plannedRestarts;
        if (OnRestart) {
            OnRestart(m_index);
        }
        SetStatus(ChannelStatus::Connect);
    }
    DoMeta();
}

void TfrChannelForm::TickError() {
    TickLevels();
}

// --- break, reconnect, silence ---

void TfrChannelForm::CheckRestarter() {
    if (m_status == ChannelStatus::Stop) {
        return;
    }
    const BreakRules::BreakChange change = m_rules.CheckBreak(m_nowTick, m_ctx.MainFaderValue());
    if (change != BreakRules::BreakChange::None) {
        onBreak(change == BreakRules::BreakChange::Begins);
    }
    CheckRestarter_rTick();
}

void TfrChannelForm::CheckRestarter_rTick() {
    if (!m_rules.CheckRestarter_rTick(m_nowTick)) {
        return;
    }
    if (m_status != ChannelStatus::Error) {
        m_rules.NoteReconnect(m_nowTick);
    }
    if (m_status == ChannelStatus::Buffer) {
        SetErrorMessage(audio::kErrBufLost);
        SetStatus(ChannelStatus::Error);
    } else {
        SetStatus(ChannelStatus::Connect);
    }
    CloseURL();
}

void TfrChannelForm::onBreak(bool on) {
    if (SetInChild(kChildBreak, on)) {
        StartStopChild();
    }
}

bool TfrChannelForm::SetInChild(std::uint8_t bit, bool on) {
    if ((m_ctx.settings.SwitchBy & bit) == 0) {
        return false;
    }
    const std::uint8_t before = m_inChild;
    m_inChild = on ? (m_inChild | bit) : (m_inChild & ~bit);
    if (m_inChild != before) {
        m_inChildBefore = before;
        return true;
    }
    return false;
}

void TfrChannelForm::StartStopChild() {
    // Once when the first fault appears and once when the last one goes: a
    // second fault of a channel already reported changes nothing for the
    // controller.
    if (m_inChild != 0 && m_inChildBefore != 0) {
        return;
    }
    const Event& event = m_inChild != 0 ? OnPlayChild : OnStopChild;
    if (event) {
        event(m_index);
    }
}

void TfrChannelForm::onSilence(std::uint8_t mode) {
    const PlayerSettings& s = m_ctx.settings;
    if (mode == TSilence::WatchSilence) {
        m_silence.SetMode(TSilence::WatchSound, s.RestoreTime, s.SilenceLevel);
        m_silenceFault = true;
        UpdateSilenceBit();
    } else if (mode == TSilence::WatchSound) {
        m_silence.SetMode(TSilence::WatchSilence, s.SilenceTime, s.SilenceLevel);
        m_silenceFault = false;
        UpdateSilenceBit();
    } else {
        m_silence.SetMode(TSilence::Off, 0, 0);
    }
}

void TfrChannelForm::onDeadSide(TDeadSide::Side side) {
    if (side != TDeadSide::None) {
        // The message bar, a log line and an alert, as a channel error has.
        SetMessage(m_ctx.language.Text(side == TDeadSide::Left ? keys::msg::LeftSideSilent
                                                               : keys::msg::RightSideSilent));
    } else {
        LogLine(m_ctx.language.Text(keys::msg::SidesBack));
        ClearDeadSideMessage();
    }
    SyncDeadSideFault();
}

void TfrChannelForm::ClearDeadSideMessage() {
    // A later message of another kind stays.
    if (m_message == m_ctx.language.Text(keys::msg::LeftSideSilent) ||
        m_message == m_ctx.language.Text(keys::msg::RightSideSilent)) {
        SetMessage({});
    }
}

void TfrChannelForm::SyncDeadSideFault() {
    const PlayerSettings& s = m_ctx.settings;
    // Turned off in the settings meanwhile: no report lingers.
    if (m_deadSide.On() && s.DeadSide == kDeadSideOff) {
        m_deadSide.SetMode(false, 0, 0, 0);
    }
    const bool fault = m_deadSide.Dead() != TDeadSide::None && s.DeadSide == kDeadSideSwitch;
    if (fault != m_deadSideFault) {
        m_deadSideFault = fault;
        UpdateSilenceBit();
    }
}

void TfrChannelForm::UpdateSilenceBit() {
    if (SetInChild(kChildSilence, m_silenceFault || m_deadSideFault)) {
        StartStopChild();
    }
}

}  // namespace qvm
