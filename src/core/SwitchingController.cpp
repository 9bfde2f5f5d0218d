// Which channel is on air and when it changes: the output's start and stop,
// a pressed channel taking the air, and the hand-over from a failing channel to
// a substitute and back. UI thread.

#include "core/SwitchingController.h"

#include <cstdint>
#include <utility>

#include "base/Fader.h"
#include "base/TimeBase.h"
#include "channel/Channel.h"
#include "config/Settings.h"
#include "core/AlertSink.h"
#include "core/PlayerView.h"
#include "core/ShellOpen.h"
#include "core/StudioSink.h"

namespace qvm {

namespace {

constexpr int kSubordination = 0;
constexpr int kCycle = 1;

bool Running(const TfrChannelForm& ch) {
    return ch.Status() != ChannelStatus::Stop;
}

}  // namespace

SwitchingController::SwitchingController(SwitchingHost& host, const PlayerSettings& settings,
                                         IPlayerView& view, QString documentOpener)
    : m_host(host),
      m_settings(settings),
      m_view(view),
      m_documentOpener(std::move(documentOpener)) {}

void SwitchingController::Reset() {
    m_restoreFloor = 0;
    m_pressedChannel = -1;
    setSilence(false);
}

bool SwitchingController::validIndex(int index) const {
    return index >= 0 && index < m_host.ChannelCount();
}

void SwitchingController::MainPlay(bool fadeIn) {
    const int onAir = m_host.OnAirIndex();
    TQVFader* fader = m_host.MainFader();
    if (!validIndex(onAir) || fader == nullptr) {
        return;
    }
    const PlayerSettings& s = m_settings;
    // A start cancels a fading stop still under way; otherwise the end of this
    // ramp would stop the output it has just started.
    fader->OnEnd = [this](TQVFader&, double v) { m_host.OnMainFader(v); };
    if (fadeIn) {
        fader->FadeTo(s.Volume, s.FadeIn);
    } else {
        fader->FadeTo(0, s.FadeOut);
    }
    m_host.Channel(onAir).Play();
    for (int i = 0; i < m_host.ChannelCount(); ++i) {
        if (i != onAir && m_host.Channel(i).Always()) {
            m_host.Channel(i).Play();
        }
    }
    m_playing = true;
    ShowStatusPlayStop();
}

void SwitchingController::MainStop(bool fade, bool withProgress) {
    if (fade) {
        if (TQVFader* fader = m_host.MainFader()) {
            fader->OnEnd = [this](TQVFader&, double v) { FinishAndStop(v); };
            fader->FadeTo(0, m_settings.FadeOut);
        }
        if (withProgress) {
            m_view.closeStopProgress();
        }
        return;
    }
    m_playing = false;
    ShowStatusPlayStop();
    const int n = m_host.ChannelCount();
    for (int i = n - 1; i >= 0; --i) {
        if (withProgress) {
            PumpMessages(false);
            m_view.setStopProgress((n - i - 1) * 100 / n);
            PumpMessages(false);
        }
        // Events pumped above may have changed the list (the settings dialog).
        if (i < m_host.ChannelCount()) {
            m_host.Channel(i).Stop();
        }
    }
    if (withProgress) {
        m_view.setStopProgress(100);
        PumpMessages(false);
    }
    ShowStatusPlayStop();
    // The studio program is not told, but the window stops showing a silence
    // that no longer exists.
    if (m_silenceState) {
        setSilence(false);
    }
    m_host.SetOnAirIndex(0);
    m_pressedChannel = -1;
    m_restoreFloor = 0;
    if (withProgress) {
        m_view.closeStopProgress();
    }
}

void SwitchingController::FinishAndStop(double value) {
    if (TQVFader* fader = m_host.MainFader()) {
        fader->OnEnd = [this](TQVFader&, double v) { m_host.OnMainFader(v); };
    }
    m_host.OnMainFader(value);
    MainStop(false, false);
}

void SwitchingController::ShowStatusPlayStop() {
    m_view.showPlayState(m_playing);
    if (!m_playing) {
        m_host.SetOnAirIndex(-1);
    }
    ChangeActiveChannel();
}

void SwitchingController::ChangeActiveChannel() {
    const int onAir = m_host.OnAirIndex();
    for (int i = 0; i < m_host.ChannelCount(); ++i) {
        m_host.Channel(i).ShowPlayButton(m_playing && i != onAir);
        m_host.Channel(i).ShowLookButton();
    }
}

void SwitchingController::ChannelPressPlayBtn(int index) {
    if (index == m_host.OnAirIndex() || !validIndex(index)) {
        return;
    }
    m_restoreFloor = m_settings.SwitchMode == kSubordination ? index : 0;
    m_pressedChannel = index;
    if (Running(m_host.Channel(index))) {
        ExecutePressFadeIn(index, true);
    } else {
        // The fade-in follows in OnPlayChannel once it plays.
        m_host.Channel(index).Play();
    }
}

void SwitchingController::ExecutePressFadeIn(int index, bool fadeIn) {
    if (index != m_pressedChannel || !validIndex(index)) {
        return;
    }
    m_pressedChannel = -1;
    TfrChannelForm& ch = m_host.Channel(index);
    ch.Init_Status();
    for (int i = 0; i < m_host.ChannelCount(); ++i) {
        if (i != index && Running(m_host.Channel(i))) {
            m_host.Channel(i).StopByFader();
        }
    }
    if (fadeIn) {
        ch.Fader().FadeTo(1.0, m_settings.ChFadeIn);
    }
    ch.setTitleChanged(true);
    if (m_host.OnAirIndex() != index) {
        ++m_counts.manual;
    }
    m_host.SetOnAirIndex(index);
    ChangeActiveChannel();
}

void SwitchingController::OnPlayChannel(int index) {
    if (!validIndex(index)) {
        return;
    }
    if (index == m_pressedChannel) {
        ExecutePressFadeIn(index, false);
    }
    if (index == m_host.OnAirIndex()) {
        m_host.Channel(index).Fader().FadeTo(1.0, m_settings.ChFadeIn);
    }
}

void SwitchingController::PlayChild(int index) {
    // Only the channel on air causes a switch.
    if (index != m_host.OnAirIndex() || !validIndex(index)) {
        return;
    }
    const PlayerSettings& s = m_settings;
    const std::uint8_t faults = m_host.Channel(index).InChild();
    const int n = m_host.ChannelCount();
    int substitute = -1;
    if (s.SwitchMode == kSubordination) {
        for (int c = index + 1; c < n; ++c) {
            if (m_host.Channel(c).InChild() == 0) {
                substitute = c;
                break;
            }
        }
    } else if (s.SwitchMode == kCycle) {
        for (int c = (index + 1) % n; c != index; c = (c + 1) % n) {
            if (m_host.Channel(c).InChild() == 0) {
                substitute = c;
                break;
            }
        }
    } else {
        return;
    }
    if ((faults & s.SwitchBy) == 0) {
        substitute = -1;
    }
    // A broken connection is the cause when it came with silence.
    const bool broken = (faults & s.SwitchBy & kChildBreak) != 0 ||
                        ((faults & s.SwitchBy) == 0 && (faults & kChildBreak) != 0);
    const QString reason = broken ? QStringLiteral("break") : QStringLiteral("silence");

    if (substitute < 0) {
        // The channel stays on air; the studio program hears of it once.
        if (!m_silenceState) {
            if (StudioSink* studio = m_host.studioLink()) {
                studio->Note(StudioNote::Silence, index);
            }
            PlayerAlert a(AlertKind::NoSubstitute, index);
            a.reason = reason;
            m_host.Alert(a);
        }
        setSilence(true);
        return;
    }

    TfrChannelForm& failing = m_host.Channel(index);
    if (s.SwitchMode == kCycle) {
        failing.StopByFader();  // stopped at the end of the fade unless Always
    }
    failing.Fader().FadeTo(0, s.ChFadeOut);
    TfrChannelForm& next = m_host.Channel(substitute);
    if (next.Status() == ChannelStatus::Stop) {
        next.Play();  // faded in by OnPlayChannel once it plays
    } else {
        next.Fader().FadeTo(1.0, s.ChFadeIn);
    }
    m_host.SetOnAirIndex(substitute);
    ++(broken ? m_counts.breaks : m_counts.silence);
    PlayerAlert a(AlertKind::SubstituteOnAir, substitute);
    a.fromChannel = index;
    a.reason = reason;
    m_host.Alert(a);
    next.setTitleChanged(true);
    runProgram(s.RunOnChange);
    m_view.showChannelPage(substitute);
    ChangeActiveChannel();
}

void SwitchingController::StopChild(int index) {
    if (index < m_restoreFloor || !validIndex(index)) {
        return;
    }
    const PlayerSettings& s = m_settings;
    const int onAir = m_host.OnAirIndex();
    if (s.SwitchMode == kSubordination) {
        for (int i = index + 1; i < m_host.ChannelCount(); ++i) {
            m_host.Channel(i).StopByFader();
        }
        // A channel of lower priority than the one on air stays as it is.
        if (index > onAir) {
            return;
        }
    } else if (s.SwitchMode == kCycle) {
        if (index == onAir) {
            return;
        }
        if (validIndex(onAir)) {
            if (m_host.Channel(onAir).Status() == ChannelStatus::Play) {
                return;
            }
            m_host.Channel(onAir).StopByFader();
        }
    } else {
        return;
    }

    m_host.Channel(index).Fader().FadeTo(1.0, s.ChFadeIn);
    m_host.SetOnAirIndex(index);
    if (onAir != index) {
        ++m_counts.restored;
    }
    // Also when the channel had kept the air in silence, for want of a
    // substitute: its sound is back.
    if (onAir != index || m_silenceState) {
        PlayerAlert a(AlertKind::FirstBack, index);
        a.fromChannel = onAir;
        m_host.Alert(a);
    }
    if (m_silenceState) {
        if (StudioSink* studio = m_host.studioLink()) {
            studio->Note(StudioNote::Online, index);
        }
        setSilence(false);
    }
    runProgram(s.RunOnRestore);
    m_view.showChannelPage(index);
    ChangeActiveChannel();
}

void SwitchingController::PlannedRestart(int index) {
    if (m_playing && index == m_host.OnAirIndex()) {
        ++m_counts.planned;
    }
}

void SwitchingController::setSilence(bool silence) {
    m_silenceState = silence;
    m_view.setSilenceState(silence);
}

void SwitchingController::runProgram(const QString& path) const {
    // Started and forgotten: a program that fails or hangs is none of ours.
    if (!path.isEmpty()) {
        OpenDetached(path, m_documentOpener);
    }
}

// The channel on air may have been removed from the list. While playing, the
// first channel takes the air as if its play button had been pressed, so that
// the relay is not left silent with nothing to switch from; while stopped, the
// next start begins with the first channel.
void SwitchingController::MoveAirIntoList() {
    const int onAir = m_host.OnAirIndex();
    if (validIndex(onAir)) {
        return;
    }
    if (!m_playing) {
        m_host.SetOnAirIndex(m_host.ChannelCount() > 0 ? 0 : -1);
        return;
    }
    if (m_host.ChannelCount() == 0) {
        MainStop(false, false);
        m_host.SetOnAirIndex(-1);
        return;
    }
    ChannelPressPlayBtn(0);
}

}  // namespace qvm
