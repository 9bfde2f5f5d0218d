#include "ui/TrayState.h"

namespace qvm {

void TrayState::setPlaying(bool playing) {
    m_playing = playing;
    settle();
}

bool TrayState::minimize(bool trayAvailable) {
    m_shown = m_hideToTray && trayAvailable;
    settle();
    return m_shown;
}

void TrayState::restore() {
    m_shown = false;
    settle();
}

void TrayState::step() {
    if (animated()) {
        m_frame = m_frame % (m_frames - 1) + 1;
    }
}

void TrayState::settle() {
    // A stopped animation starts again from its first frame.
    if (!animated()) {
        m_frame = 0;
    }
}

}  // namespace qvm
