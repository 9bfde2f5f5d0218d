#pragma once

#include <QString>
#include <cstdint>

namespace qvm {

class IPlayerView;
struct PlayerAlert;
class StudioSink;
class TfrChannelForm;
class TQVFader;
struct PlayerSettings;

// What the switching controller uses of the player that owns it: the channel
// list, the index on air, the main fader and the studio link. UI thread.
class SwitchingHost {
  public:
    virtual ~SwitchingHost() = default;
    virtual int ChannelCount() const = 0;
    virtual TfrChannelForm& Channel(int index) = 0;
    virtual int OnAirIndex() const = 0;
    virtual void SetOnAirIndex(int index) = 0;
    // Null before start-up and after shutdown.
    virtual TQVFader* MainFader() = 0;
    // What the main fader's steps and end normally do: move the volume slider.
    virtual void OnMainFader(double value) = 0;
    // Null when no studio link was made, and after shutdown.
    virtual StudioSink* studioLink() = 0;
    // Something a station must hear of at once: stamped with the time and
    // the channel's address by the host.
    virtual void Alert(const PlayerAlert& /*alert*/) {}
};

// Changes of the channel on air since the start, by why they happened. They
// only grow. UI thread.
struct SwitchCounts {
    std::uint64_t silence = 0;   // a substitute took the air from a silent channel
    std::uint64_t breaks = 0;    // ... from a channel whose connection broke
    std::uint64_t manual = 0;    // a channel was chosen (button, page, studio program)
    std::uint64_t restored = 0;  // a channel of higher priority took the air back
    std::uint64_t planned = 0;   // the channel on air began a planned restart
};

// The switching controller: which channel is on air, starting and stopping the
// output, and the hand-over from a failing channel to a substitute and back.
// Every change of channel is a cross-fade of the two channels' faders; the
// whole output starts and stops with a ramp of the main fader. The channels
// report to it through their events (OnPlayChild, OnStopChild, OnOnline,
// OnPressPlay), which the player passes on.
//
// UI thread only; owned by the player (TQV_Mirelta), which outlives it.
class SwitchingController {
  public:
    // `settings` is the player's, edited in place by the settings dialog;
    // `documentOpener` opens RunOnChange/RunOnRestore when they are no programs.
    SwitchingController(SwitchingHost& host, const PlayerSettings& settings, IPlayerView& view,
                        QString documentOpener);

    // Start-up: no channel pressed, no restore floor, no silence shown.
    void Reset();

    // --- the output ---
    void MainPlay(bool fadeIn);
    void MainStop(bool fade, bool withProgress);
    void FinishAndStop(double value);

    // --- the channels' events and buttons ---
    void ChannelPressPlayBtn(int index);
    void ExecutePressFadeIn(int index, bool fadeIn);
    void OnPlayChannel(int index);
    void PlayChild(int index);
    void StopChild(int index);

    // The channel at `index` began a planned restart.
    void PlannedRestart(int index);

    void ShowStatusPlayStop();
    void ChangeActiveChannel();
    // After the channel list changed: the channel on air may be gone.
    void MoveAirIntoList();

    bool Playing() const { return m_playing; }
    bool SilenceState() const { return m_silenceState; }
    int RestoreFloor() const { return m_restoreFloor; }
    int PressedChannel() const { return m_pressedChannel; }
    const SwitchCounts& Counts() const { return m_counts; }

  private:
    bool validIndex(int index) const;
    void setSilence(bool silence);
    void runProgram(const QString& path) const;

    SwitchingHost& m_host;
    const PlayerSettings& m_settings;
    IPlayerView& m_view;
    const QString m_documentOpener;

    bool m_playing = false;
    bool m_silenceState = false;
    int m_restoreFloor = 0;
    int m_pressedChannel = -1;
    SwitchCounts m_counts;
};

}  // namespace qvm
