#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/StudioSink.h"
#include "studio/StudioFeeds.h"
#include "studio/WinMsg.h"

namespace qvm {

class Player;

// The player's side of the studio protocol over the link: the commands the
// studio program gives (ReceiveCMD), the count of studio windows for the
// status line (StartWindow, ExitWIndow), and the notices and data blocks the
// player sends through it.
//
// The link (TWinMSG) runs on a thread of its own, so that no studio program,
// slow, hung or flooding, ever holds up a tick, a fade or a switch:
//  - The UI thread posts notices, titles and PCM into the programs' queues
//    (StudioFeeds) and wakes the link thread with one posted event; it never
//    waits on a socket or on the link thread.
//  - The link thread answers every packet at once: Hello, Goodbye and
//    Identify from its own peer list and the snapshot the UI thread publishes
//    each tick (Publish); the other commands are queued for the UI thread,
//    which carries them out in posted passes (ReceiveCMD), so a command is
//    answered before it has been acted on.
//  - Peers found and lost, and PCM dropping for a program that falls behind,
//    come back to the UI thread as posted events (count, log).
// Everything the link receives is acted on only in interactive mode.
//
// Created and destroyed on the UI thread; its public calls are UI thread only.
class StudioLink final : public StudioSink {
  public:
    // Commands to the player; the link is the player's window's.
    static constexpr std::int16_t kCmdPlay = 0;
    static constexpr std::int16_t kCmdStop = 1;
    static constexpr std::int16_t kCmdFadeIn = 2;
    static constexpr std::int16_t kCmdFadeOut = 3;
    static constexpr std::int16_t kCmdVolume = 16;
    // How long shutdown waits for the Goodbye to reach the programs.
    static constexpr int kGoodbyeWaitMs = 1000;

    // Listens as the window "TQV_Mirelta" (in `options.folder`, or the
    // default folder) and starts the link thread; null, with the reason in
    // `error`, when the link cannot be had. `showCount` shows the number of
    // studio windows.
    static std::unique_ptr<StudioLink> Create(Player& player, std::function<void(int)> showCount,
                                              TWinMSG::Options options, QString* error);
    // Waits (at most kGoodbyeWaitMs) for what is queued, the Goodbye above
    // all, to be sent and answered, then stops the link thread.
    ~StudioLink() override;

    void Note(StudioNote note, int channel) override;
    bool SendTitle(const QString& title) override;
    bool SendPcm(const PcmBlock& block) override;
    void Goodbye() override;
    void Publish() override;

    int StudioWindowCount() const { return m_count; }
    int PeerCount() const override { return m_count; }

  private:
    class Thread;

    StudioLink(Player& player, std::function<void(int)> showCount);
    void Broadcast(std::uint16_t hi, std::uint16_t lo);
    bool SendData(std::uint32_t kind, const QByteArray& bytes);
    // UI thread: the commands the link thread queued, a few per pass.
    void ReceiveCMDs();
    void ReceiveCMD(std::uint32_t lParam);
    void StartWindow();
    void ExitWIndow();
    void wakeLink();
    // Link thread: the handler of every command a program sends.
    std::int32_t answer(std::uint32_t wParam, std::uint32_t lParam);
    // Link thread: hands `text` to the UI thread's event log.
    void logLater(QString text);

    Player& m_player;
    std::function<void(int)> m_showCount;
    StudioFeeds m_feeds;  // the hand-over; see StudioFeeds
    // Lives on the UI thread: what the link thread posts runs there. Posted
    // events die with it, and the link thread is stopped before it goes.
    QObject m_ui;
    std::unique_ptr<Thread> m_thread;
    int m_count = 0;          // UI thread
    QByteArray m_pcmMessage;  // reused for every PcmData block; UI thread
};

}  // namespace qvm
