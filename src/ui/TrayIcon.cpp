/*
 * Shows a TrayState on a lazily made QSystemTrayIcon. setPlaying, minimize and restore first
 * update the state, then call refresh. refresh starts the frame timer only while the state is
 * animated, and otherwise shows the state's current frame. The icon object is made on the first
 * minimise to the notification area and is kept afterwards; it is hidden on restore. Each timer
 * tick advances the state by one frame and repaints the icon.
 */
#include "ui/TrayIcon.h"

#include <QSystemTrayIcon>
#include <QTimer>

#include "ui/Icons.h"

namespace qvm {

namespace {

// Milliseconds between animation frames.
constexpr int kTrayFrameMs = 300;

}  // namespace

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), m_state(kTrayFrames), m_timer(new QTimer(this)) {
    m_timer->setInterval(kTrayFrameMs);
    // Each tick advances the state one frame and repaints the icon, but only if the icon object
    // already exists.
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_state.step();
        if (m_icon != nullptr) {
            m_icon->setIcon(TrayIconFrame(m_state.frame()));
        }
    });
}

void TrayIcon::setPlaying(bool playing) {
    m_state.setPlaying(playing);
    refresh();
}

bool TrayIcon::minimize(const QString& toolTip) {
    // The desktop is asked only when the user wants the notification area:
    // the question may go over the session bus.
    const bool toTray =
        m_state.minimize(m_state.hideToTray() && QSystemTrayIcon::isSystemTrayAvailable());
    if (toTray) {
        ensureIcon();
        m_icon->setToolTip(toolTip);
        m_icon->show();
    } else if (m_icon != nullptr) {
        m_icon->hide();
    }
    refresh();
    return toTray;
}

void TrayIcon::restore() {
    m_state.restore();
    if (m_icon != nullptr) {
        m_icon->hide();
    }
    refresh();
}

void TrayIcon::setToolTip(const QString& toolTip) {
    if (m_icon != nullptr) {
        m_icon->setToolTip(toolTip);
    }
}

bool TrayIcon::active() const {
    return m_icon != nullptr && m_icon->isVisible();
}

bool TrayIcon::animated() const {
    return m_timer->isActive();
}

void TrayIcon::ensureIcon() {
    if (m_icon != nullptr) {
        return;
    }
    m_icon = new QSystemTrayIcon(TrayIconFrame(0), this);
    m_icon->setObjectName(QStringLiteral("RTIcon"));
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a double-click asks for the window back; every other activation reason is
                // ignored.
                if (reason == QSystemTrayIcon::DoubleClick) {
                    emit restoreRequested();
                }
            });
}

// The timer runs exactly while the state is animated. When the state is not animated, the icon is
// set to the state's frame, so a stopped animation shows the frame that settle has reset.
void TrayIcon::refresh() {
    const bool animate = m_state.animated();
    if (animate && !m_timer->isActive()) {
        m_timer->start();
    } else if (!animate && m_timer->isActive()) {
        m_timer->stop();
    }
    if (!animate && m_icon != nullptr) {
        m_icon->setIcon(TrayIconFrame(m_state.frame()));
    }
}

}  // namespace qvm
