// What the player reports of its own accord, beside what it plays: the health
// figures ten times a second (a lost device, late periods, the heap) and the
// alerts a station must hear of at once. UI thread.

#include "core/Player.h"

#include "base/HeapTrim.h"
#include "base/Helpers.h"
#include "channel/Channel.h"
#include "core/AlertText.h"
#include "core/ShellOpen.h"
#include "lang/Language.h"

namespace qvm {

void Player::checkHealth(std::int64_t now) {
    if (!m_healthWatch.Due(now)) {
        return;
    }
    const HealthWatch::News news = m_healthWatch.Check(now, m_engine.GetStats());
    if (news.deviceChanged) {
        // Shown where the device is shown, and logged: the output is dead air
        // until the device is back, which the engine waits for by itself.
        const bool lost = m_healthWatch.Health().deviceLost;
        const QString& device = m_config.settings.Device;
        const QString state =
            m_language->Text(lost ? keys::msg::DeviceLost : keys::msg::DeviceBack);
        ShowDeviceText(lost ? QStringLiteral("%1 (%2)").arg(device, state)
                            : QStringLiteral("%1 (%2)").arg(device).arg(m_device->DeviceRate()));
        m_log.Log(QStringLiteral("%1: %2").arg(device, state));
        PlayerAlert change(lost ? AlertKind::DeviceLost : AlertKind::DeviceBack);
        change.text = device;
        Alert(change);
    }
    if (news.latePeriods > 0) {
        m_log.Log(m_language->Text(keys::msg::LatePeriods) + QLatin1Char(' ') +
                  QString::number(news.latePeriods));
    }
    if (news.trimHeap) {
        const HeapFigures heap = TrimHeap();
        if (news.reportHeap) {
            constexpr double kMb = 1024.0 * 1024.0;
            m_log.Log(
                QStringLiteral("Memory: %1 MB resident, %2 MB in use by the heap, %3 MB free in it")
                    .arg(static_cast<double>(heap.residentBytes) / kMb, 0, 'f', 1)
                    .arg(static_cast<double>(heap.inUseBytes) / kMb, 0, 'f', 1)
                    .arg(static_cast<double>(heap.freeBytes) / kMb, 0, 'f', 1));
        }
    }
    ReapDetached();
}

void Player::Alert(const PlayerAlert& alert) {
    // The changes of the air are among the recent events too (the API's);
    // the others are lines of the log already.
    if (alert.kind == AlertKind::SubstituteOnAir || alert.kind == AlertKind::FirstBack ||
        alert.kind == AlertKind::NoSubstitute) {
        m_log.Remember(QLatin1String(AirEventName(alert.kind)), alert.channel,
                       AirEventSummary(alert));
    }
    if (m_hooks.alerts == nullptr) {
        return;
    }
    PlayerAlert stamped = alert;
    if (!stamped.time.isValid()) {
        const QDateTime now = QDateTime::currentDateTime();
        stamped.time = now.toOffsetFromUtc(now.offsetFromUtc());
    }
    if (validIndex(stamped.channel) && stamped.url.isEmpty()) {
        stamped.url = WithoutCredentials(Channel(stamped.channel).URL());
    }
    m_hooks.alerts->Alert(stamped);
}

}  // namespace qvm
