#include "studio/StudioLink.h"

#include <QMetaObject>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <chrono>

#include "base/Fader.h"
#include "core/Player.h"
#include "studio/StudioProtocol.h"

namespace qvm {

namespace {

// Commands carried out in one pass of the UI thread's event loop: a program
// that floods commands gets a few each pass, and ticks run in between.
constexpr std::size_t kCommandsPerPass = 8;

QString HandleText(std::uint32_t handle) {
    return QStringLiteral("%1").arg(handle, 8, 16, QLatin1Char('0'));
}

// How long a PCM block plays: its frames at its own rate, from its header.
std::int64_t PcmDurationUs(const QByteArray& bytes) {
    if (bytes.size() < kPcmHeaderBytes) {
        return 0;
    }
    const auto rate = qFromLittleEndian<std::int32_t>(bytes.constData());
    const int chans = static_cast<std::uint8_t>(bytes[4]);
    if (rate <= 0 || chans <= 0) {
        return 0;
    }
    const std::int64_t frames = (bytes.size() - kPcmHeaderBytes) / 2 / chans;
    return frames * 1'000'000 / rate;
}

}  // namespace

// The link thread: its event loop serves the link's sockets and timers, and
// the link is destroyed on it once the loop ends.
class StudioLink::Thread final : public QThread {
  public:
    explicit Thread(std::unique_ptr<TWinMSG> link) : m_link(std::move(link)) {
        setObjectName(QStringLiteral("studio link"));
        m_link->MoveToThread(this);
        m_context.moveToThread(this);
    }
    // Link thread only, while it runs.
    TWinMSG& link() { return *m_link; }
    // Lives on the link thread: what the UI thread posts runs there.
    QObject& context() { return m_context; }

  protected:
    void run() override {
        exec();
        m_link.reset();  // its notifiers and timers belong to this thread
    }

  private:
    std::unique_ptr<TWinMSG> m_link;
    QObject m_context;
};

StudioLink::StudioLink(Player& player, std::function<void(int)> showCount)
    : m_player(player), m_showCount(std::move(showCount)) {}

std::unique_ptr<StudioLink> StudioLink::Create(Player& player, std::function<void(int)> showCount,
                                               TWinMSG::Options options, QString* error) {
    options.className = "TQV_Mirelta";
    std::unique_ptr<TWinMSG> link = TWinMSG::Create(std::move(options), error);
    if (!link) {
        return nullptr;
    }
    std::unique_ptr<StudioLink> studio(new StudioLink(player, std::move(showCount)));
    StudioLink* self = studio.get();
    // Every handler below runs on the link thread: it touches only the
    // feeds (under their lock) and the link, and posts the rest.
    link->setCommandHandler([self](std::uint32_t wParam, std::uint32_t lParam) {
        return self->answer(wParam, lParam);
    });
    link->OnPeerFound = [self](TWinMSG&, const PeerWindow& peer) {
        self->m_feeds.count(peer.Handle);
        QMetaObject::invokeMethod(
            &self->m_ui, [self] { self->StartWindow(); }, Qt::QueuedConnection);
        self->m_thread->link().Feed(peer.Handle);
    };
    link->OnPeerLost = [self](TWinMSG&, const PeerWindow& peer) {
        if (const std::int64_t dropped = self->m_feeds.leave(peer.Handle); dropped > 0) {
            self->logLater(QStringLiteral("Studio program %1 left; %2 PCM blocks it could not "
                                          "take in time were dropped")
                               .arg(HandleText(peer.Handle))
                               .arg(dropped));
        }
        QMetaObject::invokeMethod(
            &self->m_ui, [self] { self->ExitWIndow(); }, Qt::QueuedConnection);
    };
    link->setFeed(
        [self](std::uint32_t handle, OutPacket& next) {
            std::int64_t caughtUp = 0;
            const bool any = self->m_feeds.next(handle, next, &caughtUp);
            if (caughtUp > 0) {
                self->logLater(QStringLiteral("Studio program %1 caught up; %2 PCM blocks were "
                                              "dropped meanwhile")
                                   .arg(HandleText(handle))
                                   .arg(caughtUp));
            }
            return any;
        },
        [self](std::uint32_t handle, bool) { self->m_feeds.done(handle); });
    // Everything set here (the handlers, m_thread, the first snapshot) is
    // written before start(), which publishes it to the link thread.
    studio->m_thread = std::make_unique<Thread>(std::move(link));
    studio->Publish();
    studio->m_thread->start();
    if (studio->m_showCount) {
        studio->m_showCount(0);
    }
    return studio;
}

StudioLink::~StudioLink() {
    const auto deadline = StudioFeeds::Clock::now() + std::chrono::milliseconds(kGoodbyeWaitMs);
    if (m_feeds.close()) {
        wakeLink();
    }
    m_feeds.waitIdle(deadline);
    // The link thread never blocks (every socket it uses is non-blocking),
    // so it ends as soon as its loop sees the quit.
    m_thread->quit();
    m_thread->wait();
}

void StudioLink::wakeLink() {
    QMetaObject::invokeMethod(
        &m_thread->context(),
        [this] {
            for (const std::uint32_t handle : m_feeds.takeLinkWake()) {
                m_thread->link().Feed(handle);
            }
        },
        Qt::QueuedConnection);
}

void StudioLink::Publish() {
    const PlayerSettings& s = m_player.configuration().settings;
    m_feeds.publish({(s.SourceMode & 2) != 0 && !m_player.Closed() && !m_player.Closing(),
                     static_cast<std::int32_t>(s.PID), m_player.SilenceState()});
}

void StudioLink::Note(StudioNote note, int channel) {
    Broadcast(NoteCommand(note), static_cast<std::uint16_t>(channel));
}

bool StudioLink::SendTitle(const QString& title) {
    return SendData(kTitleDataKind, BuildTitleData(title));
}

bool StudioLink::SendPcm(const PcmBlock& block) {
    BuildPcmData(block, m_pcmMessage);
    return SendData(kPcmDataKind, m_pcmMessage);
}

void StudioLink::Goodbye() {
    Broadcast(kLinkControl, kControlGoodbye);
}

void StudioLink::Broadcast(std::uint16_t hi, std::uint16_t lo) {
    if (m_feeds.postNote(static_cast<std::uint32_t>(hi) << 16 | lo)) {
        wakeLink();
    }
}

bool StudioLink::SendData(std::uint32_t kind, const QByteArray& bytes) {
    bool wake = false;
    if (kind == kPcmDataKind) {
        std::vector<std::uint32_t> started;
        wake = m_feeds.postPcm(bytes, PcmDurationUs(bytes), &started);
        for (const std::uint32_t handle : started) {
            m_player.LogEvent(QStringLiteral("Studio program %1 cannot keep up with the PCM; its "
                                             "oldest blocks are dropped")
                                  .arg(HandleText(handle)));
        }
    } else {
        wake = m_feeds.postData(kind, bytes);
    }
    if (wake) {
        wakeLink();
    }
    return true;
}

std::int32_t StudioLink::answer(std::uint32_t wParam, std::uint32_t lParam) {
    const StudioSnapshot state = m_feeds.snapshot();
    if (!state.interactive || m_feeds.closing()) {
        return 0;
    }
    TWinMSG& link = m_thread->link();
    const TWinMSG::Control control = link.HandleMessage(wParam, lParam);
    if (control.isControl) {
        // A newcomer's NoteSilence goes first into its queue once the scan
        // has counted it (StudioFeeds::count); one already counted is told
        // again.
        if (control.lo == TWinMSG::kHello && m_feeds.helloDuringSilence(wParam)) {
            link.Feed(wParam);
        } else if (control.lo == TWinMSG::kIdentify) {
            return state.pid;
        }
        return 0;
    }
    if (m_feeds.pushCommand(lParam)) {
        QMetaObject::invokeMethod(
            &m_ui, [this] { ReceiveCMDs(); }, Qt::QueuedConnection);
    }
    return 0;
}

void StudioLink::logLater(QString text) {
    QMetaObject::invokeMethod(
        &m_ui, [this, text = std::move(text)] { m_player.LogEvent(text); }, Qt::QueuedConnection);
}

void StudioLink::ReceiveCMDs() {
    std::vector<std::uint32_t> commands;
    const bool more = m_feeds.takeCommands(commands, kCommandsPerPass);
    for (const std::uint32_t lParam : commands) {
        ReceiveCMD(lParam);
    }
    if (more) {
        QMetaObject::invokeMethod(
            &m_ui, [this] { ReceiveCMDs(); }, Qt::QueuedConnection);
    }
}

void StudioLink::ReceiveCMD(std::uint32_t lParam) {
    // Read again when the command is carried out: the settings dialog may
    // have left interactive mode, or the shutdown begun, since it came.
    const PlayerSettings& s = m_player.configuration().settings;
    if (m_player.Closed() || m_player.Closing() || (s.SourceMode & 2) == 0) {
        return;
    }
    const auto hi = static_cast<std::int16_t>(lParam >> 16);
    const auto lo = static_cast<std::uint16_t>(lParam & 0xFFFF);
    TQVFader* fader = m_player.MainFader();
    switch (hi) {
        case kCmdPlay:
            if (m_player.ChannelCount() > 0) {
                m_player.MainPlay(lo == 2);
            }
            break;
        case kCmdStop:
            m_player.MainStop(lo == 3, false);
            break;
        case kCmdFadeIn:
            if (fader != nullptr) {
                fader->FadeTo(s.Volume, s.FadeIn);
            }
            break;
        case kCmdFadeOut:
            if (fader != nullptr) {
                fader->FadeTo(0, s.FadeOut);
            }
            break;
        case kCmdVolume:
            m_player.SetVolumeTrackBar(std::min<int>(lo, 100));
            break;
        default:
            break;
    }
}

void StudioLink::StartWindow() {
    ++m_count;
    if (m_showCount) {
        m_showCount(m_count);
    }
}

void StudioLink::ExitWIndow() {
    m_count = std::max(0, m_count - 1);
    if (m_showCount) {
        m_showCount(m_count);
    }
}

}  // namespace qvm
