#pragma once

namespace qvm {

// What the notification-area icon shows: whether it is there, and which frame
// of its picture. A minimised window goes to the notification area only when
// the user asked for it and the desktop has one: hiding the window without one
// would leave no way back to it. There the icon turns while the player plays
// and shows its still frame otherwise; nothing turns where nobody sees it.
// UI thread only.
class TrayState {
  public:
    // `frames`: the still frame 0 and the animation's frames 1..frames - 1.
    explicit TrayState(int frames) : m_frames(frames) {}

    void setPlaying(bool playing);
    void setHideToTray(bool hide) { m_hideToTray = hide; }
    bool hideToTray() const { return m_hideToTray; }
    // The window was minimised; true when it goes to the notification area
    // (the icon is shown and the window is to be hidden).
    bool minimize(bool trayAvailable);
    // The window is back: the icon goes.
    void restore();

    bool iconShown() const { return m_shown; }
    bool animated() const { return m_playing && m_shown; }
    int frame() const { return m_frame; }
    // The animation's next frame; the still frame while not animated.
    void step();

  private:
    void settle();

    int m_frames;
    bool m_playing = false;
    bool m_hideToTray = false;
    bool m_shown = false;
    int m_frame = 0;
};

}  // namespace qvm
