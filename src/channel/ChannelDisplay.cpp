// What the channel shows on its page. Every value is computed here; the view
// only draws, and is called only when a value changes.

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/DurationFormat.h"
#include "base/EventLog.h"
#include "channel/Channel.h"
#include "channel/ChannelContext.h"
#include "channel/ChannelDisplay.h"
#include "channel/LoudnessText.h"
#include "config/Settings.h"
#include "lang/Language.h"

namespace qvm {

QColor GetGradColor(const QColor& target, const QColor& background, double ratio) {
    const auto mix = [ratio](int t, int b) {
        // Each component moves from the background toward the target by `ratio`; e.g. background
        // red 162, target 255, ratio 0.5 gives trunc(93 × 0.5 + 162) = 208. A ratio outside 0..1
        // can overshoot, so the clamp keeps the result in 0..255.
        return std::clamp(static_cast<int>(std::trunc((t - b) * ratio + b)), 0, 255);
    };
    return QColor(mix(target.red(), background.red()), mix(target.green(), background.green()),
                  mix(target.blue(), background.blue()));
}

StatusLook StatusLookOf(ChannelStatus status, bool silent, std::uint8_t deadSide) {
    constexpr QColor kBlack(0, 0, 0);
    constexpr QColor kOlive(128, 128, 0);
    constexpr QColor kGreen(0, 128, 0);
    constexpr QColor kRed(255, 0, 0);
    switch (status) {
        case ChannelStatus::Stop:
            return {keys::msg::Stop, kBlack};
        case ChannelStatus::Connect:
            return {keys::msg::Connect, kOlive};
        case ChannelStatus::Buffer:
            return {keys::msg::Buffer, kOlive};
        case ChannelStatus::Play:
            // Whole-signal silence takes precedence over a single dead side.
            if (silent) {
                return {keys::msg::Silence, kOlive};
            }
            // A deadSide value other than left or right, such as none, falls through to Online.
            if (deadSide == TDeadSide::Left || deadSide == TDeadSide::Right) {
                return {
                    deadSide == TDeadSide::Left ? keys::msg::LeftSilent : keys::msg::RightSilent,
                    kOlive};
            }
            return {keys::msg::Online, kGreen};
        case ChannelStatus::Error:
            break;
    }
    // Error, and any status value not handled by the switch, is shown as the red Error look.
    return {keys::msg::Error, kRed};
}

void TfrChannelForm::ShowStatus(ChannelStatus status, bool silent, TDeadSide::Side dead) {
    const StatusLook look = StatusLookOf(status, silent, dead);
    const LanguageKey& word = look.word;
    const QColor& color = look.color;
    // A language chosen meanwhile shows at the next tick.
    const std::uint64_t revision = m_ctx.language.Revision();
    // The look holds a reference to the language key, so comparing addresses tells whether the key
    // is the same one. If the key, the language revision and the colour are all unchanged, the
    // lookup is skipped.
    if (&word == m_shown.statusKey && revision == m_shown.statusRevision &&
        color == m_shown.statusColor) {
        return;
    }
    m_shown.statusKey = &word;
    m_shown.statusRevision = revision;
    const QString text = m_ctx.language.Text(word);
    // Two keys can give the same text, so the view is called only when the visible word or the
    // colour actually differs.
    if (text != m_shown.statusWord || color != m_shown.statusColor) {
        m_shown.statusWord = text;
        m_shown.statusColor = color;
        m_view->setStatusWord(text, color);
    }
}

void TfrChannelForm::ShowGauge(int percent) {
    // Out-of-range input is pinned before caching; e.g. 130 is shown as 100.
    percent = std::clamp(percent, 0, 100);
    if (percent != m_shown.gauge) {
        m_shown.gauge = percent;
        m_view->setGauge(percent);
    }
}

void TfrChannelForm::ShowLevels() {
    const PeakDb level = Get_Channel_Level();
    // The levels are pushed on every call, but the loudness text only when it changes.
    m_view->setLevels(level.left, level.right);
    QString loudness = LoudnessText(m_tap.loudness.Latest().shortTerm);
    if (loudness != m_shown.loudness) {
        m_shown.loudness = std::move(loudness);
        m_view->setLoudness(m_shown.loudness);
    }
}

void TfrChannelForm::ShowVolume() {
    // The cast truncates, so a volume of 0.999 puts the slider at 99.
    const int position = static_cast<int>(m_channelVolume * 100);
    if (position != m_shown.slider) {
        m_shown.slider = position;
        m_view->setVolumeSlider(position);
    }
}

void TfrChannelForm::ShowErrorMSG() {
    if (!m_messageChanged) {
        return;
    }
    // The flag is cleared first, so each message is shown and logged once. An empty message clears
    // the view but is neither logged nor reported.
    m_messageChanged = false;
    m_view->setMessage(m_message);
    if (!m_message.isEmpty()) {
        LogLine(m_message);
        if (OnErrorLine) {
            OnErrorLine(m_index, m_message);
        }
    }
}

void TfrChannelForm::LogLine(const QString& text) {
    if (m_ctx.log != nullptr) {
        // Channels are numbered from 1 in the log: index 0 writes "Ch 1: ...".
        m_ctx.log->Log(QStringLiteral("Ch %1: %2").arg(m_index + 1).arg(text));
    }
}

void TfrChannelForm::DrawSilenceAndBreaker() {
    const PlayerSettings& s = m_ctx.settings;
    // Tick stamps are in milliseconds, so this returns the seconds elapsed since `since`.
    const auto seconds = [this](std::int64_t since) { return (m_nowTick - since) / 1000.0; };
    const auto counter = [this](Shown::Counter& memo, std::int64_t since, std::uint32_t code,
                                std::int64_t unitMs) -> const QString& {
        const std::int64_t elapsed = m_nowTick - since;
        const std::int64_t units = elapsed / unitMs;
        const bool negative = elapsed < 0;
        if (memo.text.isNull() || memo.since != since || memo.units != units ||
            memo.negative != negative) {
            memo = {since, units, negative, FormatSeconds(code, elapsed / 1000.0)};
        }
        return memo.text;
    };

    const std::int64_t playStart = m_rules.PlayStart();
    const std::int64_t breakStart = m_rules.BreakStart();
    const std::int64_t reconnectAt = m_rules.ReconnectAt();
    // A start of zero or less means no counter and an empty text.
    const QString playTime =
        playStart > 0 ? counter(m_shown.playCounter, playStart, 0, 1000) : QString();
    const QString breakTime =
        breakStart > 0 ? counter(m_shown.breakCounter, breakStart, 0, 1000) : QString();
    QString toConnect;
    // A pending reconnect shows its countdown in red, in tenths of a second. Otherwise the time to
    // the next planned restart is shown from the wall clock in days.
    const bool red = reconnectAt > 0;
    if (red) {
        toConnect = counter(m_shown.connectCounter, reconnectAt, 6, 100);
    } else if (m_rules.NextRestart() > 0) {
        toConnect = FormatDays(0, m_rules.NextRestart() - Wall());
    }
    // countersSet forces the first draw even when all texts are empty.
    if (!m_shown.countersSet || playTime != m_shown.playTime || breakTime != m_shown.breakTime ||
        toConnect != m_shown.toConnect || red != m_shown.toConnectRed) {
        m_shown.countersSet = true;
        m_shown.playTime = playTime;
        m_shown.breakTime = breakTime;
        m_shown.toConnect = toConnect;
        m_shown.toConnectRed = red;
        m_view->setCounters(breakTime, playTime, toConnect, red);
    }

    QColor color = kIndicatorBackground;
    double ratio = 0;
    if (breakStart > 0) {
        // While in a break and playing, the bar fills green with the time played against
        // ConnectTime. Otherwise it fills red with the time since the break began against
        // BreakTime; e.g. 5 s into a 20 s BreakTime gives 0.25.
        if (m_rules.InBreak() && m_status == ChannelStatus::Play) {
            ratio = s.ConnectTime > 0 ? seconds(playStart) / s.ConnectTime : 0;
            color = kIndicatorGreen;
        } else {
            ratio = s.BreakTime > 0 ? seconds(breakStart) / s.BreakTime : 0;
            color = kIndicatorRed;
        }
    } else if (m_silence.Time() >= 0.1 && m_silence.Mode() != TSilence::Off) {
        ratio = m_silence.Accum() / m_silence.Time();
        color = m_silence.Mode() == TSilence::WatchSilence ? kIndicatorYellow : kIndicatorGreen;
        // A side going quiet, or one reported coming back, shows while it is
        // further on than the whole signal's silence.
        if (m_silence.Mode() == TSilence::WatchSilence && m_deadSide.On() &&
            m_deadSide.Time() >= 0.1 && m_deadSide.Accum() / m_deadSide.Time() > ratio) {
            ratio = m_deadSide.Accum() / m_deadSide.Time();
            color = m_deadSide.Dead() == TDeadSide::None ? kIndicatorYellow : kIndicatorGreen;
        }
    }
    // Both ratios can pass 1 once time runs out, so they are clamped before grading.
    ratio = std::clamp(ratio, 0.0, 1.0);
    const QColor graded = GetGradColor(color, kIndicatorBackground, ratio);
    if (ratio != m_shown.indicatorRatio || graded != m_shown.indicatorColor) {
        m_shown.indicatorRatio = ratio;
        m_shown.indicatorColor = graded;
        m_view->setIndicator(graded, ratio);
    }
}

void TfrChannelForm::ShowPlayButton(bool enabled) {
    m_view->showPlayButton(enabled);
}

void TfrChannelForm::ShowLookButton() {
    // Image 1 while running, 0 when stopped, 3 when this channel is always on, is on air, or
    // nothing is on air.
    int image = m_status != ChannelStatus::Stop ? 1 : 0;
    const int onAir = m_ctx.onAirIndex.load(std::memory_order_relaxed);
    if (m_always || onAir == m_index || onAir < 0) {
        image = 3;
    }
    // SBLookClick ignores clicks while image 3 is shown.
    m_lookEnabled = image != 3;
    m_view->showLookButton(image);
}

void TfrChannelForm::SBPlayClick() {
    if (OnPressPlay) {
        OnPressPlay(m_index);
    }
}

void TfrChannelForm::SBLookClick() {
    if (!m_lookEnabled) {
        return;
    }
    if (m_status != ChannelStatus::Stop) {
        Stop();
    } else {
        Play();
    }
}

void TfrChannelForm::LabStatusDblClick() {
    // Without a stream, -1 and False are shown.
    std::int64_t position = -1;
    bool moved = false;
    if (m_stream != 0) {
        position = m_engine.ChannelGetPosition(m_stream);
        // The move is tried only when a position was read, jumping a fixed 19200 ahead of it.
        moved = position >= 0 && m_engine.ChannelSetPosition(m_stream, position + 19200);
    }
    m_view->setMessage(QString::number(position) + QLatin1Char(' ') +
                       (moved ? QStringLiteral("True") : QStringLiteral("False")));
}

}  // namespace qvm
