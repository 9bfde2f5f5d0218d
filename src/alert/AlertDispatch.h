#pragma once

#include <QString>
#include <functional>

#include "alert/AlertBody.h"
#include "config/Settings.h"
#include "core/AlertSink.h"

namespace qvm {

class WebhookSender;

// The player's alert sink: each alert becomes a body for the webhook that
// AlertURL names at that moment, signed with AlertSecret when there is one.
// Nothing is posted while AlertURL is empty, nor to an AlertURL that is not
// an http or https address with a host (a hand-edited file): that is logged
// once for each such address in a row, and the address itself never, since a
// webhook's address often holds its key. UI thread; never waits.
class AlertDispatch : public AlertSink {
  public:
    using Log = std::function<void(const QString&)>;

    AlertDispatch(WebhookSender& sender, AlertOrigin origin, Log log = {});

    // The player's settings, which the settings dialog edits in place; read at
    // each alert. Until they are given, alerts go nowhere.
    void setSettings(const PlayerSettings& settings) { m_settings = &settings; }

    void Alert(const PlayerAlert& alert) override;
    // The sender's figures; any thread.
    AlertFigures Figures() const override;

  private:
    WebhookSender& m_sender;
    const AlertOrigin m_origin;
    const Log m_log;
    const PlayerSettings* m_settings = nullptr;
    QString m_refusedUrl;  // the last AlertURL refused, said in the log already
};

}  // namespace qvm
