#include "core/Player.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/Helpers.h"
#include "channel/Channel.h"
#include "config/SettingsFile.h"
#include "core/ShellOpen.h"
#include "core/TerminationSignals.h"
#include "lang/Language.h"

namespace qvm {

namespace {

constexpr int kMainLoopMs = 10;
// With nobody to see the window, no studio program to feed and no fade whose
// steps report, the loop ticks this often: every switch still comes within
// one such tick of its due time, and a headless relay wakes a third as often.
constexpr int kIdleLoopMs = 30;
constexpr double kNoLevelDb = -90;
// The nice value asked for; an unprivileged process is refused and keeps its
// own, which is fine.
constexpr int kRaisedNice = -10;
// Moved channels named in the message; a file can move up to 256.
constexpr int kShownRenumbered = 8;

// What the user is told of channels that a gap in the file's numbers moved
// up: the text, the file and the moves ("URL4 → 3"), in three parts that a
// message box and a log line join differently.
QStringList RenumberedChannelsText(const TLanguage& language, const QString& iniPath,
                                   const QList<RenumberedChannel>& renumbered) {
    QStringList moves;
    for (const RenumberedChannel& moved : renumbered) {
        if (moves.size() == kShownRenumbered) {
            moves << QStringLiteral("…");
            break;
        }
        moves << QStringLiteral("URL%1 → %2").arg(moved.fileNumber).arg(moved.number);
    }
    return {language.Text(keys::dialog::ChannelGap), QFileInfo(iniPath).absoluteFilePath(),
            moves.join(QStringLiteral(", "))};
}

}  // namespace

Player::Player(audio::IAudioEngine& engine, std::unique_ptr<TLanguage> language,
               PlayerOptions options, IPlayerView* view, PlayerHooks hooks)
    : m_engine(engine),
      m_language(std::move(language)),
      m_options(std::move(options)),
      m_view(view != nullptr ? view : &m_nullView),
      m_hooks(std::move(hooks)),
      m_log(m_options.exeFolder),
      m_ctx(std::make_unique<ChannelContext>(m_engine, m_config.settings, *m_language, &m_log)),
      m_switching(*this, m_config.settings, *m_view, m_options.documentOpener),
      m_feed(*m_ctx, m_config.settings, *m_language, *m_view) {
    m_log.setEcho(m_options.logToStderr);
    m_ctx->wallClock = m_options.wallClock;
    m_ctx->mainFaderValue = [this] { return m_mainFader ? m_mainFader->Value() : 0.0; };
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { TimerTick(); });
}

Player::~Player() {
    m_timer.stop();
    m_termination.reset();
    // Channels stop and free their streams before the context goes.
    m_channels.clear();
    if (m_hooks.dspHost != nullptr && !m_closed) {
        m_hooks.dspHost->FreePlugins();
    }
}

// --- start-up ---

bool Player::FormCreate() {
    m_pendingStop = false;
    m_pendingPlay = false;
    m_pendingChannel = -1;
    m_switching.Reset();
    m_view->translateSkinTexts();
    m_view->applyTitle();

    m_confirmExit = true;
    SetOnAirIndex(-1);
    m_feed.Reset();

    if (m_hooks.dspHost != nullptr) {
        m_hooks.dspHost->InitPlugins();
    }
    if (m_options.raisePriority) {
        // Best effort: timer ticks and the mixer keep their pace under load.
        // On Linux this is the UI thread's nice value; the threads it starts
        // later (the mixer among them) inherit it.
        setpriority(PRIO_PROCESS, 0, kRaisedNice);
    }

    QList<RenumberedChannel> renumbered;
    if (const ConfigResult loaded =
            LoadSettings(m_config, m_options.iniPath, m_options.exeFolder, &renumbered);
        !loaded) {
        // The station must hear of it: it runs without its channels, and the
        // file is kept from being saved over. Headless, this goes to stderr.
        m_view->messagePresenter().present(loaded.error, MessageKind::Error, MessageButtons::Ok);
    }
    const PlayerSettings& s = m_config.settings;
    m_feed.applySendDelay();
    m_log.setEnabled(s.Log);
    if (!renumbered.isEmpty()) {
        // The channels play under numbers the file does not give them, which
        // the next save makes the file's own: the station must know, but the
        // relay must not wait for anyone to read it, so the box comes once
        // the player runs.
        const QStringList told = RenumberedChannelsText(*m_language, m_options.iniPath, renumbered);
        m_log.Log(told[0] + QLatin1Char(' ') + told[1] + QStringLiteral(": ") + told[2]);
        QTimer::singleShot(0, &m_timer, [this, text = told.join(QLatin1Char('\n'))] {
            m_view->messagePresenter().present(text, MessageKind::Error, MessageButtons::Ok);
        });
    }

    if (m_hooks.dspHost != nullptr) {
        for (const QString& file : m_config.pluginFiles) {
            const qsizetype before = m_hooks.dspHost->LoadedPlugins().size();
            if (!m_hooks.dspHost->LoadPlugin(m_config.pluginPath, file)) {
                // The player goes on without it, but the station must be
                // able to find out why its limiter is not on air.
                const QList<LoadedPluginInfo> loaded = m_hooks.dspHost->LoadedPlugins();
                const QString why = loaded.size() > before ? loaded.back().error : QString();
                m_log.Log(m_language->Text(keys::msg::PluginFailed) + QLatin1Char(' ') + file +
                          (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
            }
        }
        m_ctx->dspChain = m_hooks.dspHost->Chain();
    }

    m_mainFader = std::make_unique<TQVFader>(m_options.wallClock);
    const auto onMainFader = [this](TQVFader&, double v) { OnMainFader(v); };
    m_mainFader->OnStart = onMainFader;
    m_mainFader->OnChange = onMainFader;
    m_mainFader->OnEnd = onMainFader;
    m_mainFader->OnRamp = [this](double target, double seconds) {
        RampMainVolume(target, seconds);
    };

    if (m_hooks.createStudioLink) {
        m_studio = m_hooks.createStudioLink();
    }

    // The track bar is put at the volume and its change handling runs even
    // when the position stays, so that the main volume is set in any case.
    m_mainFader->SetValue(s.Volume);
    m_volumePosition = std::clamp(static_cast<int>(m_mainFader->Value()), 0, 100);
    m_view->setVolumePosition(m_volumePosition);
    TBVolumeChange();

    Update_Channels();

    m_device = std::make_unique<DeviceStartup>(m_engine, m_config.settings, *this);
    m_device->BeginWait();
    m_device->WaitDeviceTick();
    if (m_fatal) {
        return false;
    }
    if (m_device->DeviceIndex() < 0) {
        m_handler = TimerHandler::WaitDevice;
    }

    m_view->setHideToTray(s.Hide);
    if (s.Hide) {
        m_view->minimizeToTray();
    }

    m_timer.setInterval(kMainLoopMs);
    if (m_handler != TimerHandler::None) {
        m_timer.start();
    }

    if (s.HTTPPort > 0 && m_hooks.activateHttpServer) {
        m_hooks.activateHttpServer(s.HTTPPort);
    }
    m_view->Language_Change();

    if (m_options.catchTermination) {
        m_termination = std::make_unique<TerminationSignals>();
        QObject::connect(m_termination.get(), &TerminationSignals::terminationRequested,
                         m_termination.get(), [this](int) { WMSystem_Shutdown_Query(); });
    }
    // The desktop session ends: no question may hold it up. The session
    // manager then has the application quit, and whatever way the event loop
    // ends, the channels are stopped and the studio told before it does.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::commitDataRequest, &m_timer,
                         [this](QSessionManager&) { m_confirmExit = false; });
    }
    if (auto* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, &m_timer,
                         [this] { WMSystem_Shutdown_Query(); });
    }
    return true;
}

void Player::TimerTick() {
    switch (m_handler) {
        case TimerHandler::WaitDevice:
            m_device->WaitDeviceTick();
            break;
        case TimerHandler::NuclearWork:
            NuclearWork();
            break;
        case TimerHandler::None:
            break;
    }
    if (m_studio) {
        m_studio->Publish();
    }
    if (!m_closed && m_hooks.afterTick) {
        m_hooks.afterTick();
    }
}

// --- DeviceStartupHost ---

void Player::SetTimerInterval(int ms) {
    m_timer.setInterval(ms);
}

void Player::ShowDeviceText(const QString& text) {
    m_view->setDeviceText(text);
}

void Player::SendStudioNote(StudioNote note) {
    if (m_studio) {
        m_studio->Note(note, 0);
    }
}

void Player::FatalError(const QString& text) {
    m_fatal = true;
    m_handler = TimerHandler::None;
    m_timer.stop();
    m_view->messagePresenter().present(text, MessageKind::Error, MessageButtons::Ok);
    quit(1);
}

void Player::StartMainLoop() {
    // The first line of a run in the journal: the device plays from here on.
    m_log.Log(QStringLiteral("Started on %1 at %2 Hz")
                  .arg(m_config.settings.Device)
                  .arg(m_device ? m_device->DeviceRate() : 0));
    m_deviceStarted = true;
    PlayerAlert started(AlertKind::Started);
    started.text = QStringLiteral("%1 at %2 Hz")
                       .arg(m_config.settings.Device)
                       .arg(m_device ? m_device->DeviceRate() : 0);
    Alert(started);
    m_handler = TimerHandler::NuclearWork;
    m_timer.setInterval(kMainLoopMs);
}

void Player::SetOnAirIndex(int index) {
    m_ctx->onAirIndex.store(index, std::memory_order_relaxed);
}

void Player::SetVolumeTrackBar(int position) {
    if (moveVolumeSlider(position)) {
        TBVolumeChange();
    }
}

bool Player::moveVolumeSlider(int position) {
    position = std::clamp(position, 0, 100);
    if (position == m_volumePosition) {
        return false;
    }
    m_volumePosition = position;
    m_view->setVolumePosition(position);
    return true;
}

void Player::quit(int code) {
    if (m_hooks.quit) {
        m_hooks.quit(code);
        return;
    }
    // Queued, so that it also ends a loop that has not started yet.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

// --- main loop ---

void Player::NuclearWork() {
    if (m_closed) {
        return;
    }
    const auto begin = static_cast<std::int64_t>(TickCount64());
    m_healthWatch.TickBegins(begin);
    m_feed.setSourceVisible(Playing());
    if (m_pendingStop.exchange(false, std::memory_order_relaxed)) {
        MainStop(false, false);
    }
    if (m_pendingPlay.exchange(false, std::memory_order_relaxed)) {
        MainPlay(true);
    }
    const int pressed = m_pendingChannel.exchange(-1, std::memory_order_relaxed);
    if (validIndex(pressed)) {
        ChannelPressPlayBtn(pressed);
    }

    const auto now = static_cast<std::int64_t>(TickCount64());
    // Time on air, for the monitoring: the channel on air since the last tick.
    if (Playing() && validIndex(OnAirIndex()) && m_lastAirTick > 0) {
        Channel(OnAirIndex()).AddOnAirTime(now - m_lastAirTick);
    }
    m_lastAirTick = now;
    bool onAirSeen = false;
    // A channel's tick may change the list only through the controller, which
    // never adds or removes channels; the bound is read on every round anyway.
    for (int i = 0; i < ChannelCount(); ++i) {
        TfrChannelForm& ch = *m_channels[static_cast<std::size_t>(i)];
        ch.Tick(now);
        if (i != OnAirIndex()) {
            continue;
        }
        onAirSeen = true;
        const PeakDb level = ch.Get_Channel_Level();
        m_view->setLevels(level.left, level.right);
        m_feed.FeedOnAir(ch, i, m_studio.get());
    }
    if (!onAirSeen) {
        m_view->setLevels(kNoLevelDb, kNoLevelDb);
    }
    m_feed.drainMainQueue(m_studio.get());
    checkHealth(now);
    const int interval = mainLoopBusy() ? kMainLoopMs : kIdleLoopMs;
    if (m_timer.interval() != interval) {
        m_timer.setInterval(interval);
    }
    m_healthWatch.TickTook(static_cast<std::int64_t>(TickCount64()) - begin);
}

bool Player::mainLoopBusy() const {
    if (m_view->presenting() || (m_studio && m_studio->PeerCount() > 0) ||
        (m_mainFader && m_mainFader->Running())) {
        return true;
    }
    return std::any_of(m_channels.begin(), m_channels.end(),
                       [](const auto& ch) { return ch->Fader().Running(); });
}

// --- window actions ---

void Player::SBPlayStopClick() {
    if (Playing()) {
        MainStop(false, false);
    } else {
        MainPlay(true);
    }
}

void Player::OnVolumeMoved(int position) {
    SetVolumeTrackBar(position);
}

void Player::SBSettingClick() {
    if (m_closed) {
        return;
    }
    if (m_hooks.showSettingsDialog) {
        m_hooks.showSettingsDialog();
    }
    // The dialog's event loop may have run the shutdown; nothing may restart
    // channels after it has begun.
    if (m_closed || m_closing) {
        return;
    }
    const PlayerSettings& s = m_config.settings;
    if (m_mainFader && m_mainFader->Value() > 0) {
        m_mainFader->FadeTo(s.Volume, s.FadeIn);
    }
    m_view->Language_Change();
    m_feed.LanguageChanged();
    Update_Channels();
    m_feed.applySendDelay();
    m_log.setEnabled(s.Log);
    m_view->setHideToTray(s.Hide);
}

// --- shutdown ---

bool Player::FormClose() {
    if (m_closed) {
        return true;
    }
    // The progress dialog pumps events: a second close request meanwhile
    // (another signal, the window's close box) waits for this one.
    if (m_closing) {
        return false;
    }
    if (m_confirmExit && Playing()) {
        const MessageAnswer answer =
            m_language->ShowDialogMsg(keys::dialog::Exit.keyName(), m_view->messagePresenter(),
                                      MessageButtons::YesNo, MessageKind::Confirmation);
        if (answer != MessageAnswer::Yes) {
            return false;
        }
    }
    m_closing = true;
    Alert(PlayerAlert(AlertKind::Stopping));
    // What the run was like, for whoever reads the log after months.
    const PlayerHealth& health = Health();
    m_log.Log(QStringLiteral("Shutdown: %1 late periods, %2 stalls, %3 device losses, %6 "
                             "connections restored unheard; main loop ticks at most %4 ms apart, "
                             "the longest took %5 ms")
                  .arg(health.latePeriods)
                  .arg(health.stalls)
                  .arg(health.deviceLosses)
                  .arg(health.longestTickGapMs)
                  .arg(health.longestTickMs)
                  .arg(health.rejoins));
    if (m_hooks.deactivateHttpServer) {
        m_hooks.deactivateHttpServer();
    }
    if (m_hooks.closeSettingsDialog) {
        m_hooks.closeSettingsDialog();
    }
    if (Playing()) {
        MainStop(false, true);
    }
    m_timer.stop();
    m_handler = TimerHandler::None;

    if (m_studio) {
        m_studio->Goodbye();
        m_studio.reset();
    }
    m_view->shrinkToMainPanel();
    // Index 0 first; every channel stops and frees its streams as it goes.
    for (auto& ch : m_channels) {
        ch.reset();
    }
    m_channels.clear();

    m_ctx->mainQueue.Clear(true);
    m_mainFader.reset();
    m_config.channels.clear();
    if (m_hooks.dspHost != nullptr) {
        m_hooks.dspHost->FreePlugins();
    }
    m_config.pluginFiles.clear();
    m_closed = true;
    m_closing = false;
    quit(0);
    return true;
}

void Player::WMSystem_Shutdown_Query() {
    m_confirmExit = false;
    FormClose();
}

// --- main volume ---

void Player::OnMainFader(double value) {
    ShowVolumePosition(static_cast<int>(value));
}

void Player::RampMainVolume(double target, double seconds) {
    m_engine.SetMainVolume(static_cast<float>(std::clamp(target, 0.0, 100.0) / 100.0),
                           std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(std::max(seconds, 0.0))));
}

void Player::ShowVolumePosition(int position) {
    if (moveVolumeSlider(position)) {
        m_ctx->mainVolume.store(m_volumePosition, std::memory_order_relaxed);
    }
}

void Player::TBVolumeChange() {
    m_ctx->mainVolume.store(m_volumePosition, std::memory_order_relaxed);
    // A running main fade keeps the volume, as its next step puts the slider
    // back where the fade is.
    if (!m_mainFader || !m_mainFader->Running()) {
        RampMainVolume(m_volumePosition, 0);
    }
}

// --- the channel list ---

void Player::connectChannel(TfrChannelForm& ch) {
    // The channels report to the switching controller.
    ch.OnPressPlay = [this](int i) { m_switching.ChannelPressPlayBtn(i); };
    ch.OnPlayChild = [this](int i) { m_switching.PlayChild(i); };
    ch.OnStopChild = [this](int i) { m_switching.StopChild(i); };
    ch.OnOnline = [this](int i) { m_switching.OnPlayChannel(i); };
    ch.OnRestart = [this](int i) { m_switching.PlannedRestart(i); };
    ch.OnErrorLine = [this](int i, const QString& text) {
        PlayerAlert error(AlertKind::ChannelError, i);
        error.text = text;
        Alert(error);
    };
}

void Player::removeLastChannel() {
    // The channel draws on its page: it goes first.
    m_channels.pop_back();
    m_view->removeLastChannelPage();
}

void Player::Update_Channels() {
    m_view->setInteractive((m_config.settings.SourceMode & 2) != 0);
    const int wanted = static_cast<int>(m_config.channels.size());
    while (ChannelCount() > wanted) {
        removeLastChannel();
    }
    for (int i = 0; i < wanted; ++i) {
        if (i >= ChannelCount()) {
            IChannelView* page = m_view->addChannelPage();
            m_channels.push_back(std::make_unique<TfrChannelForm>(*m_ctx, i, page));
            connectChannel(*m_channels.back());
        }
        TfrChannelForm& ch = Channel(i);
        const ChannelSettings& data = *m_config.channels[i];
        const bool running = ch.Status() != ChannelStatus::Stop;
        const bool urlChanged = ch.URL() != CutUtf8(data.URL, kLongTextBytes);
        ch.SetData(data);
        if (running && !urlChanged) {
            continue;  // a new amplification or plan does not interrupt it
        }
        if (ch.Always() || (running && urlChanged)) {
            if (running) {
                ch.Stop();
            }
            ch.Play();
        }
    }
    // Before the device has started the index stays -1 (the device start-up
    // chooses); once the shutdown has begun nothing takes the air.
    if (m_deviceStarted && !m_closing) {
        m_switching.MoveAirIntoList();
    }
    ChangeActiveChannel();
    m_view->labelChannelTabs();
}

}  // namespace qvm
