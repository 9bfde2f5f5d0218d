#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/AudioEngine.h"
#include "base/EventLog.h"
#include "base/Fader.h"
#include "base/TimeBase.h"
#include "channel/ChannelContext.h"
#include "config/Settings.h"
#include "core/AlertSink.h"
#include "core/DeviceStartup.h"
#include "core/HealthWatch.h"
#include "core/PlayerView.h"
#include "core/StudioFeed.h"
#include "core/StudioSink.h"
#include "core/SwitchingController.h"
#include "dsp/DspHost.h"

namespace qvm {

class TerminationSignals;
class TfrChannelForm;
class TLanguage;

// Where the player lives: files, clocks and the outside programs it starts.
struct PlayerOptions {
    QString iniPath;    // the settings file
    QString exeFolder;  // beside the executable, ending in "/": the Log folder
    WallClock wallClock = &SystemWallClockDays;
    // Opens RunOnChange/RunOnRestore when they are not executable files.
    QString documentOpener = QStringLiteral("xdg-open");
    // SIGTERM, SIGINT and SIGHUP close the player without asking.
    bool catchTermination = true;
    bool raisePriority = true;
    // Every event-log line also goes to standard error (a service's journal).
    bool logToStderr = false;
};

// The parts of the program that other layers provide. Every member may be
// empty: the player then runs without that part.
struct PlayerHooks {
    // Start-up creates the studio link here.
    std::function<std::unique_ptr<StudioSink>()> createStudioLink;
    // Activates the HTTP server on a port (when the HTTPPort setting is > 0).
    std::function<void(int port)> activateHttpServer;
    // Closes it, and every connection, as the shutdown begins.
    std::function<void()> deactivateHttpServer;
    // After every tick of the UI timer, from the device wait on: the state
    // the remote-control pages show is taken here.
    std::function<void()> afterTick;
    // The modal settings dialog; it edits configuration() in place.
    std::function<void()> showSettingsDialog;
    // Closes the settings dialog without applying it, when the player shuts
    // down while it is open (a termination signal, the session ending).
    std::function<void()> closeSettingsDialog;
    // Ends the program with an exit code once the player has shut down or
    // failed fatally. Empty: QCoreApplication::exit from the event loop.
    std::function<void(int code)> quit;
    IDspHost* dspHost = nullptr;  // not owned
    // Where the alerts go (a webhook); not owned, outlives the player.
    AlertSink* alerts = nullptr;
};

// The main window's logic (TQV_Mirelta): start-up in its fixed order, the
// single UI timer handed from the device wait to the main loop NuclearWork,
// the channel list, the main volume, and shutdown. It owns and drives the
// switching controller (SwitchingController), the studio feed (StudioFeed)
// and the health figures (HealthWatch); the controller's operations keep
// their names here for the main loop and the studio link. The window
// itself is a thin view (IPlayerView) that shows what this class tells it and
// hands user actions back (SBPlayStopClick, OnVolumeMoved, SBSettingClick,
// FormClose).
//
// UI thread only, except the request methods (RequestStop, RequestPlay,
// RequestChannel), which any thread may call; the next tick carries them out.
class Player final : public DeviceStartupHost, public SwitchingHost {
  public:
    enum class TimerHandler { None, WaitDevice, NuclearWork };

    // `language` has its start language selected. `view` is not owned, must
    // outlive the player (its channel pages are drawn on until the channels
    // are closed) and may be null (nothing shown, the exit question answered
    // yes).
    Player(audio::IAudioEngine& engine, std::unique_ptr<TLanguage> language, PlayerOptions options,
           IPlayerView* view = nullptr, PlayerHooks hooks = {});
    // Closes what FormClose has not closed, without asking.
    ~Player() override;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // --- start-up, main loop, shutdown ---
    // The start-up sequence. False when it ended the program (fatal error);
    // the quit hook has then been asked to end it.
    bool FormCreate();
    // The timer's handler: the device wait until the device has started,
    // then the main loop.
    void TimerTick();
    // One main-loop tick.
    void NuclearWork();
    // The shutdown sequence. False when the user answered the exit question
    // with anything but yes: everything goes on. True once closed (also on
    // every later call).
    bool FormClose();
    // The session ends, the application quits, or SIGTERM, SIGINT or SIGHUP arrived:
    // close without asking.
    void WMSystem_Shutdown_Query();

    // --- requests from other threads (HTTP), carried out by the next tick ---
    void RequestStop() { m_pendingStop.store(true, std::memory_order_relaxed); }
    void RequestPlay() { m_pendingPlay.store(true, std::memory_order_relaxed); }
    // The last request before a tick wins; an index outside the list is dropped.
    void RequestChannel(int index) { m_pendingChannel.store(index, std::memory_order_relaxed); }

    // --- window actions ---
    void SBPlayStopClick();
    // The volume track bar was moved (by the user or the studio program).
    void OnVolumeMoved(int position);
    void SBSettingClick();

    // --- switching controller (SwitchingController) ---
    void MainPlay(bool fadeIn) { m_switching.MainPlay(fadeIn); }
    void MainStop(bool fade, bool withProgress) { m_switching.MainStop(fade, withProgress); }
    void ChannelPressPlayBtn(int index) { m_switching.ChannelPressPlayBtn(index); }
    void OnPlayChannel(int index) { m_switching.OnPlayChannel(index); }
    void PlayChild(int index) { m_switching.PlayChild(index); }
    void StopChild(int index) { m_switching.StopChild(index); }
    void ChangeActiveChannel() { m_switching.ChangeActiveChannel(); }

    // --- main volume ---
    // The main fader's steps, for the slider; what is heard follows RampMainVolume.
    void OnMainFader(double value) override;
    void RampMainVolume(double target, double seconds);
    void ShowVolumePosition(int position);
    // The slider's position changed by hand, by a studio program or at start:
    // the main volume follows at once.
    void TBVolumeChange();

    // Builds or adjusts the channels from the channel list.
    void Update_Channels();

    // --- DeviceStartupHost ---
    void SetTimerInterval(int ms) override;
    void ShowDeviceText(const QString& text) override;
    void SendStudioNote(StudioNote note) override;
    void FatalError(const QString& text) override;
    void StartMainLoop() override;
    int ChannelCount() const override { return static_cast<int>(m_channels.size()); }
    int OnAirIndex() const override { return m_ctx->onAirIndex.load(std::memory_order_relaxed); }
    void SetOnAirIndex(int index) override;
    bool Playing() const override { return m_switching.Playing(); }
    void PlayStopClick() override { SBPlayStopClick(); }
    void SetVolumeTrackBar(int position) override;

    // --- SwitchingHost (and the rest above) ---
    TfrChannelForm& Channel(int index) override {
        return *m_channels.at(static_cast<std::size_t>(index));
    }
    TQVFader* MainFader() override { return m_mainFader.get(); }
    StudioSink* studioLink() override { return m_studio.get(); }
    // To the alert sink, with the time and the channel's address.
    void Alert(const PlayerAlert& alert) override;

    // --- state ---
    const PlayerHealth& Health() const { return m_healthWatch.Health(); }
    // Starts the responsiveness figures afresh (the longest gap and tick).
    void ResetResponsiveness() { m_healthWatch.ResetResponsiveness(); }
    bool SilenceState() const { return m_switching.SilenceState(); }
    const SwitchCounts& Switches() const { return m_switching.Counts(); }
    AlertFigures Alerts() const {
        return m_hooks.alerts ? m_hooks.alerts->Figures() : AlertFigures{};
    }
    bool AlertsConfigured() const { return m_hooks.alerts != nullptr; }
    int RestoreFloor() const { return m_switching.RestoreFloor(); }
    int PressedChannel() const { return m_switching.PressedChannel(); }
    bool ConfirmExit() const { return m_confirmExit; }
    bool Closed() const { return m_closed; }
    bool Closing() const { return m_closing; }
    int VolumePosition() const { return m_volumePosition; }
    int MainVolume() const { return m_ctx->mainVolume.load(std::memory_order_relaxed); }
    std::int64_t SendDelay() const { return m_ctx->sendDelay.load(std::memory_order_relaxed); }
    bool PendingStop() const { return m_pendingStop.load(std::memory_order_relaxed); }
    bool PendingPlay() const { return m_pendingPlay.load(std::memory_order_relaxed); }
    int PendingChannel() const { return m_pendingChannel.load(std::memory_order_relaxed); }
    const DeviceStartup* Device() const { return m_device.get(); }
    const QTimer& Timer() const { return m_timer; }
    TimerHandler Handler() const { return m_handler; }
    // The settings and channel list; the settings dialog edits them in place.
    Configuration& configuration() { return m_config; }
    const TLanguage& language() const { return *m_language; }
    // The settings dialog switches the language while it is open.
    TLanguage& language() { return *m_language; }
    ChannelContext& context() { return *m_ctx; }
    EventLog& eventLog() { return m_log; }
    // A line in the event log (when log files are on), for the parts around
    // the player.
    void LogEvent(const QString& text) override { m_log.Log(text); }

  private:
    // The slider to `position` (0..100); false when it was there already.
    bool moveVolumeSlider(int position);
    bool validIndex(int index) const { return index >= 0 && index < ChannelCount(); }
    void connectChannel(TfrChannelForm& channel);
    void removeLastChannel();
    // Ten times a second: the engine's counters; late device periods are logged
    // once a minute when there were any; a lost device (and its return) is
    // shown with the device and logged; the heap's free pages are given back
    // now and then, its figures logged hourly.
    void checkHealth(std::int64_t now);
    // Whether the main loop must tick at its full rate: someone sees the
    // window, a studio program is fed, or a fade reports its steps.
    bool mainLoopBusy() const;
    void quit(int code);

    audio::IAudioEngine& m_engine;
    std::unique_ptr<TLanguage> m_language;
    PlayerOptions m_options;
    NullPlayerView m_nullView;
    IPlayerView* m_view;
    PlayerHooks m_hooks;
    Configuration m_config;
    EventLog m_log;
    std::unique_ptr<ChannelContext> m_ctx;
    std::unique_ptr<TQVFader> m_mainFader;
    std::unique_ptr<StudioSink> m_studio;
    std::unique_ptr<DeviceStartup> m_device;
    std::unique_ptr<TerminationSignals> m_termination;
    QTimer m_timer;
    TimerHandler m_handler = TimerHandler::None;

    bool m_confirmExit = true;
    int m_volumePosition = 100;
    bool m_deviceStarted = false;
    std::int64_t m_lastAirTick = 0;  // the tick the time on air was counted to
    bool m_fatal = false;
    bool m_closing = false;
    bool m_closed = false;

    // Request fields: written by HTTP threads, taken by the main loop with an
    // exchange at the start of a tick. Each is a self-contained value that
    // publishes nothing else, so relaxed order is enough; the exchange loses
    // no request that arrives during the tick.
    std::atomic<bool> m_pendingStop{false};
    std::atomic<bool> m_pendingPlay{false};
    std::atomic<int> m_pendingChannel{-1};

    SwitchingController m_switching;
    StudioFeed m_feed;
    HealthWatch m_healthWatch;

    // Last, so that the channels go before everything they use.
    std::vector<std::unique_ptr<TfrChannelForm>> m_channels;
};

}  // namespace qvm
