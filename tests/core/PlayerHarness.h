/*
 * Gives the player tests a harness: a view that records what the player shows, a studio link that
 * records what it would send, and a fixture that builds a Player over the scripted engine. A test
 * fills config, iniText or extraHooks, then calls start(). start() writes the settings file,
 * selects English from a copied language file, wires the studio-link and quit hooks to the records
 * here and runs FormCreate. After that the test drives the main loop through tick() and run(),
 * which move the fake clock 10 ms per NuclearWork call. fresh() resets the player and the records
 * between table rows.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/TimeBase.h"
#include "channel/Channel.h"
#include "channel/ChannelHarness.h"
#include "config/SettingsFile.h"
#include "core/Player.h"
#include "core/PlayerView.h"
#include "core/StudioSink.h"
#include "lang/Language.h"
#include "studio/StudioProtocol.h"
#include "support/FakeAudioEngine.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

namespace qvm::test {

// Remembers what the player showed, and the answers it is to get.
class RecordingPlayerView final : public IPlayerView {
  public:
    // Error texts go to errors and every other kind to questions. Yes/No boxes return the scripted
    // answer, and any other button set returns Ok.
    struct Presenter final : MessagePresenter {
        MessageAnswer answer = MessageAnswer::Yes;
        QStringList questions;
        QStringList errors;
        MessageAnswer present(const QString& text, MessageKind kind,
                              MessageButtons buttons) override {
            (kind == MessageKind::Error ? errors : questions).append(text);
            return buttons == MessageButtons::YesNo ? answer : MessageAnswer::Ok;
        }
    };

    bool presenting() const override { return shown; }
    // presenting() reports this; true by default, as for a window on screen.
    bool shown = true;  // a window someone sees
    void setDeviceText(const QString& text) override { deviceText = text; }
    void setLevels(double l, double r) override {
        left = l;
        right = r;
    }
    void showPlayState(bool playing) override { playStates.push_back(playing); }
    void setSourceVisible(bool visible) override { sourceVisible = visible; }
    void setSourceText(const QString& text) override { sourceText = text; }
    void setSilenceState(bool silence) override { silenceStates.push_back(silence); }
    void setVolumePosition(int position) override { volumePositions.push_back(position); }
    void setSentTitle(const QString& title) override { sentTitle = title; }
    void setInteractive(bool on) override { interactive = on; }
    // The view owns each page it hands out. The pointer stays valid until removeLastChannelPage
    // pops it or the whole view is replaced.
    IChannelView* addChannelPage() override {
        pages.push_back(std::make_unique<RecordingView>());
        return pages.back().get();
    }
    void removeLastChannelPage() override { pages.pop_back(); }
    void labelChannelTabs() override { ++tabLabels; }
    void showChannelPage(int index) override { shownPages.push_back(index); }
    void setStopProgress(int percent) override { progress.push_back(percent); }
    void closeStopProgress() override { ++progressClosed; }
    MessagePresenter& messagePresenter() override { return presenter; }
    void setHideToTray(bool hide) override { hideToTray = hide; }
    void minimizeToTray() override { ++minimized; }
    void Language_Change() override {
        ++languageChanges;
        calls << QStringLiteral("Language_Change");
    }
    void translateSkinTexts() override { calls << QStringLiteral("translateSkinTexts"); }
    void applyTitle() override { calls << QStringLiteral("applyTitle"); }
    void shrinkToMainPanel() override { ++shrunk; }

    Presenter presenter;
    QString deviceText, sourceText, sentTitle;
    double left = 0, right = 0;
    std::vector<bool> playStates, silenceStates;
    std::vector<int> volumePositions, shownPages, progress;
    std::vector<std::unique_ptr<RecordingView>> pages;
    bool sourceVisible = false, interactive = false, hideToTray = false;
    int tabLabels = 0, progressClosed = 0, minimized = 0, languageChanges = 0, shrunk = 0;
    QStringList calls;  // start-up and language calls, in order
};

// What reached the studio link.
struct StudioRecord {
    // Each entry is a (command, channel) pair as put on the wire; a goodbye is stored as
    // (kLinkControl, kControlGoodbye).
    std::vector<std::pair<std::uint16_t, std::uint16_t>> notes;
    std::vector<std::pair<std::uint32_t, QByteArray>> data;
    // When set, each send is still recorded but reported to the player as failed.
    bool failSends = false;
    // Set by RecordingStudio's destructor, so a test can see that the player released its link.
    bool destroyed = false;
    int peers = 0;

    // Returns the payloads of one kind, in the order they were sent.
    std::vector<QByteArray> dataOf(std::uint32_t kind) const {
        std::vector<QByteArray> out;
        for (const auto& [k, bytes] : data) {
            if (k == kind) {
                out.push_back(bytes);
            }
        }
        return out;
    }
};

class RecordingStudio final : public StudioSink {
  public:
    // Holds a reference to the harness's record, which must outlive this link.
    explicit RecordingStudio(StudioRecord& record) : m_record(record) {}
    ~RecordingStudio() override { m_record.destroyed = true; }
    // Recorded as they go on the wire, which the tests compare against.
    void Note(StudioNote note, int channel) override {
        // NoteCommand turns the note into the command number stored in the record.
        m_record.notes.emplace_back(NoteCommand(note), static_cast<std::uint16_t>(channel));
    }
    void Goodbye() override { m_record.notes.emplace_back(kLinkControl, kControlGoodbye); }
    int PeerCount() const override { return m_record.peers; }
    bool SendTitle(const QString& title) override {
        return SendData(kTitleDataKind, BuildTitleData(title));
    }
    // Serialises the block with BuildPcmData, so tests compare real wire bytes.
    bool SendPcm(const PcmBlock& block) override {
        QByteArray bytes;
        BuildPcmData(block, bytes);
        return SendData(kPcmDataKind, bytes);
    }

  private:
    bool SendData(std::uint32_t kind, const QByteArray& bytes) {
        m_record.data.emplace_back(kind, bytes);
        return !m_record.failSends;
    }

    StudioRecord& m_record;
};

// A player on the scripted engine with fake time, a recording window and a
// recording studio link. The tests drive the main loop themselves (tick, run)
// so that every timer is exact; connect attempts still run on real threads and
// are waited for in real time. Channel fades default to 0 s, so cross-fades
// complete inside the operation that starts them.
class PlayerHarness : public ::testing::Test {
  protected:
    // The player reads the language file from the temporary folder, so the English file is copied
    // there from QVM_SOURCE_DIR/lang. The defaults autoplay (SourceMode 1), make every fade
    // instant and set Wait 0, so a missing device sends no timeout note.
    PlayerHarness() : m_ticks(&FakeClock::Tick32) {
        FakeClock::tick = 1000;
        FakeClock::wallDays = 20000.5;
        const QString lng = QStringLiteral("QVMirelta.English.lng");
        QFile::copy(qEnvironmentVariable("QVM_SOURCE_DIR") + QStringLiteral("/lang/") + lng,
                    dir.file(lng));
        PlayerSettings& s = config.settings;
        s.Device = QStringLiteral("Null output");
        s.SourceMode = 1;
        s.FadeIn = 0;
        s.FadeOut = 0;
        s.ChFadeIn = 0;
        s.ChFadeOut = 0;
        s.SilenceTime = 1;
        s.RestoreTime = 0.5;
        s.Wait = 0;
    }

    // Destroys the player before any member it holds a reference to: engine, view and studio
    // record.
    ~PlayerHarness() override { player.reset(); }

    // Back to the state before start(), for the next row of a table.
    void fresh() {
        // The player goes first, before the engine is freed and the records it writes to are
        // replaced. Settings, iniText and extraHooks stay as the previous row left them; only the
        // channel list is emptied.
        player.reset();
        engine.Free();
        studio = StudioRecord{};
        view = RecordingPlayerView{};
        quits.clear();
        quiet.clear();
        rightDead.clear();
        config.channels.clear();
    }

    // URLs are numbered by list position and carry on across calls: addChannels(1) then
    // addChannels(1, true) gives /1 and /2, with only the second set to Always.
    void addChannels(int n, bool always = false) {
        for (int i = 0; i < n; ++i) {
            auto ch = std::make_shared<ChannelSettings>();
            // The reserved .invalid domain keeps these URLs off any real host.
            ch->URL = QStringLiteral("http://radio.invalid/%1").arg(config.channels.size() + 1);
            ch->Always = always;
            config.channels.append(ch);
        }
    }

    QString iniPath() const { return dir.file(QStringLiteral("QVMirelta.ini")); }

    PlayerOptions options() const {
        PlayerOptions o;
        o.iniPath = iniPath();
        o.exeFolder = dir.path();
        // Wall-clock reads go to the fake clock; documents open with /bin/false, signals are
        // caught only when a test asks, and the priority is not raised.
        o.wallClock = &FakeClock::WallDays;
        o.documentOpener = opener;
        o.catchTermination = catchTermination;
        o.raisePriority = false;
        return o;
    }

    // Writes the settings file (iniText as it is, else `config`) and runs the
    // start-up.
    Player& start() {
        // A non-empty iniText is written byte for byte, so tests can hand in files that
        // SaveSettings would never produce.
        if (iniText.isEmpty()) {
            EXPECT_TRUE(SaveSettings(config, iniPath()).ok);
        } else {
            dir.write(QStringLiteral("QVMirelta.ini"), iniText);
        }
        auto language = std::make_unique<TLanguage>(dir.path(), QStringLiteral("QVMirelta."));
        // A terminate request from the language layer does nothing here.
        language->setTerminateRequest([] {});
        EXPECT_TRUE(language->SelectStartLanguage(iniPath(), QStringLiteral("Setting"),
                                                  QStringLiteral("English")));
        PlayerHooks hooks = extraHooks;
        // Starts from a copy of extraHooks, so tests can add hooks, but the studio link and quit
        // hooks are always replaced with recorders.
        hooks.createStudioLink = [this]() -> std::unique_ptr<StudioSink> {
            return std::make_unique<RecordingStudio>(studio);
        };
        hooks.quit = [this](int code) { quits.push_back(code); };
        player = std::make_unique<Player>(engine, std::move(language), options(), &view, hooks);
        // start() returns the player even when FormCreate fails; tests read `created` to tell.
        created = player->FormCreate();
        return *player;
    }

    TfrChannelForm& ch(int i) { return player->Channel(i); }

    bool anyPending() {
        for (int i = 0; i < player->ChannelCount(); ++i) {
            if (ch(i).ConnectPending()) {
                return true;
            }
        }
        return false;
    }

    // One main-loop tick 10 ms later. Connect attempts are waited for, and a
    // buffering stream fills at once (with autoFill).
    void tick() {
        // Waits in real time, polling NuclearWork every 1 ms, until no channel has a connect
        // attempt pending. After 10 s it fails the test and leaves the tick.
        FakeClock::advanceMs(10);
        player->NuclearWork();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (anyPending()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "a connect attempt never ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            player->NuclearWork();
        }
        if (autoFill) {
            for (int i = 0; i < player->ChannelCount(); ++i) {
                if (ch(i).Status() == ChannelStatus::Buffer && ch(i).Stream() != 0) {
                    // Each buffering stream that has a handle is reported at 170000 of 176400,
                    // enough for the player to move it on from Buffer.
                    engine.setFill(ch(i).Stream(), 170000, 176400);
                }
            }
        }
    }

    // Runs `ms` of fake time; every 20 ms each playing channel gets one block,
    // quiet when it is in `quiet`, else loud (its right side silent when it is
    // in `rightDead`).
    void run(int ms) {
        // Ticks every 10 ms and feeds on every other tick: run(110) makes 11 ticks and feeds each
        // playing channel 6 blocks, at 0, 20, … 100 ms.
        for (int t = 0; t < ms; t += 10) {
            if (t % 20 == 0) {
                for (int i = 0; i < player->ChannelCount(); ++i) {
                    if (ch(i).Status() == ChannelStatus::Play && ch(i).Stream() != 0) {
                        // 1764 interleaved 16-bit samples, all 0 or all 8000. Zeroing the odd
                        // indexes silences only the right side.
                        std::vector<std::int16_t> block(1764, quiet.count(i) != 0 ? 0 : 8000);
                        if (rightDead.count(i) != 0) {
                            for (std::size_t s = 1; s < block.size(); s += 2) {
                                block[s] = 0;
                            }
                        }
                        engine.feedDsp(ch(i).Stream(), block);
                    }
                }
            }
            tick();
        }
    }

    // Ticks until every channel in `indexes` plays.
    void untilPlaying(std::initializer_list<int> indexes) {
        // Tries at most 20 rounds of run(10), i.e. 200 ms of fake time, then fails for each
        // channel not yet playing.
        for (int round = 0; round < 20; ++round) {
            bool all = true;
            for (int i : indexes) {
                all = all && ch(i).Status() == ChannelStatus::Play;
            }
            if (all) {
                return;
            }
            run(10);
        }
        for (int i : indexes) {
            ASSERT_EQ(ch(i).Status(), ChannelStatus::Play) << "channel " << i;
        }
    }

    std::vector<ChannelStatus> statuses() {
        std::vector<ChannelStatus> out;
        for (int i = 0; i < player->ChannelCount(); ++i) {
            out.push_back(ch(i).Status());
        }
        return out;
    }

    // Declared before every other member, so time reads are routed to the fake clock before they
    // are built and until after they are gone.
    ScopedTickSource m_ticks;
    // Today's log file, once every line logged so far is in it.
    QString logText() {
        if (player) {
            // Waits up to 5 s for the log writer. The file path uses the real current date, not
            // the fake clock.
            player->eventLog().flush(std::chrono::seconds(5));
        }
        QFile file(dir.path() + QDateTime::currentDateTime().toString(
                                    QStringLiteral("'Log/'yyyy'/'MM'/'dd'.log'")));
        // An empty string when today's log file does not exist or cannot be opened.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TempDir dir;
    FakeAudioEngine engine;
    Configuration config;
    QByteArray iniText;
    RecordingPlayerView view;
    StudioRecord studio;
    PlayerHooks extraHooks;
    QString opener = QStringLiteral("/bin/false");
    bool catchTermination = false;
    // When off, buffering streams stay as the engine leaves them, so a test can hold a channel in
    // Buffer.
    bool autoFill = true;
    std::set<int> quiet;      // channels that send silence
    std::set<int> rightDead;  // channels whose right side is silent
    std::vector<int> quits;
    bool created = false;
    std::unique_ptr<Player> player;
};

}  // namespace qvm::test
