#pragma once

#include <QObject>
#include <QString>

#include "ui/TrayState.h"

class QSystemTrayIcon;
class QTimer;

namespace qvm {

// RTIcon: the main window's notification-area icon, showing what TrayState
// decides. The icon is made the first time the window goes to the notification
// area, and turns on a timer while animated. Owned by the main window; UI
// thread only.
class TrayIcon : public QObject {
    Q_OBJECT
  public:
    explicit TrayIcon(QObject* parent);

    void setPlaying(bool playing);
    void setHideToTray(bool hide) { m_state.setHideToTray(hide); }
    // The window was minimised; true when the window is to be hidden, the icon
    // (with `toolTip`) standing in for it.
    bool minimize(const QString& toolTip);
    void restore();
    // Only an icon already made takes the new hint.
    void setToolTip(const QString& toolTip);

    bool active() const;
    bool animated() const;

  signals:
    // The icon was double-clicked.
    void restoreRequested();

  private:
    void ensureIcon();
    void refresh();

    TrayState m_state;
    QSystemTrayIcon* m_icon = nullptr;
    QTimer* m_timer = nullptr;
};

}  // namespace qvm
