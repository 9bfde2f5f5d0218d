/*
 * Turns each alert into a webhook post, reading AlertURL and AlertSecret from the settings at
 * every call, so an edit takes effect with the next alert. Figures only copies the sender's
 * counters.
 */
#include "alert/AlertDispatch.h"

#include <QUrl>
#include <utility>

#include "alert/WebhookSender.h"
#include "config/SettingsEditor.h"
#include "core/AlertText.h"

namespace qvm {

AlertDispatch::AlertDispatch(WebhookSender& sender, AlertOrigin origin, Log log)
    : m_sender(sender), m_origin(std::move(origin)), m_log(std::move(log)) {}

AlertFigures AlertDispatch::Figures() const {
    const WebhookCounters c = m_sender.counters();
    return {c.delivered, c.failedAttempts, c.dropped, c.queued};
}

void AlertDispatch::Alert(const PlayerAlert& alert) {
    if (m_settings == nullptr) {
        return;
    }
    const QString address = m_settings->AlertURL.trimmed();
    if (address.isEmpty()) {
        // Emptying AlertURL forgets the refused address, so setting the same bad address again is
        // logged once more.
        m_refusedUrl.clear();
        return;
    }
    if (!IsAlertUrl(address)) {
        // Only a change of refused address is logged, so a run of alerts aimed at one bad address
        // gives one log line.
        if (address != m_refusedUrl) {
            m_refusedUrl = address;
            if (m_log) {
                m_log(
                    QStringLiteral("Alerts are not sent: the alert webhook (AlertURL) is not an "
                                   "http:// or https:// address with a host"));
            }
        }
        return;
    }
    m_refusedUrl.clear();
    // An empty secret reaches the sender empty, and the sender then adds no signature header.
    m_sender.Post(QUrl(address, QUrl::StrictMode), m_settings->AlertSecret.toUtf8(),
                  QByteArray(AirEventName(alert.kind)), AlertBody(alert, m_origin));
}

}  // namespace qvm
