// The main loop against its budget: NuclearWork runs every 10 ms on the UI
// thread and does everything of the player in between user actions. And what
// monitoring costs: the snapshot the UI thread publishes after each tick, and
// a scrape of /metrics or /api/status on an HTTP thread from it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "base/TimeBase.h"
#include "channel/Channel.h"
#include "config/SettingsFile.h"
#include "core/Player.h"
#include "http/CommandHandler.h"
#include "http/MetricsText.h"
#include "http/StatusSnapshot.h"
#include "lang/Language.h"
#include "studio/StudioProtocol.h"
#include "support/FakeAudioEngine.h"

namespace {

using qvm::test::FakeAudioEngine;

// A studio link that takes every message and drops it.
struct DroppingStudio final : qvm::StudioSink {
    void Note(qvm::StudioNote, int) override {}
    void Goodbye() override {}
    bool SendTitle(const QString&) override { return true; }
    // Built as the link builds it, so that the cost stays in the figure.
    bool SendPcm(const qvm::PcmBlock& block) override {
        qvm::BuildPcmData(block, m_bytes);
        benchmark::DoNotOptimize(m_bytes.constData());
        return true;
    }
    QByteArray m_bytes;
};

// A started player with 16 channels playing on the scripted engine, the first
// on air, in interactive mode (every due block of the channel on air is built
// into a PcmData message).
struct SixteenChannelPlayer {
    QTemporaryDir dir;
    FakeAudioEngine engine;
    std::unique_ptr<qvm::Player> player;
    std::vector<std::int16_t> block = std::vector<std::int16_t>(1764, 1000);

    bool start() {
        qvm::Configuration config;
        config.settings.Device = QStringLiteral("Null output");
        config.settings.SourceMode = 3;
        config.settings.FadeIn = 0;
        for (int i = 0; i < 16; ++i) {
            auto ch = std::make_shared<qvm::ChannelSettings>();
            ch->URL = QStringLiteral("http://bench.invalid/%1").arg(i);
            ch->Amp = 30;
            config.channels.append(ch);
        }
        const QString folder = dir.path() + QLatin1Char('/');
        const QString ini = folder + QStringLiteral("QVMirelta.ini");
        if (!qvm::SaveSettings(config, ini)) {
            return false;
        }
        qvm::PlayerOptions options;
        options.iniPath = ini;
        options.exeFolder = folder;
        options.catchTermination = false;
        options.raisePriority = false;
        qvm::PlayerHooks hooks;
        hooks.createStudioLink = [] { return std::make_unique<DroppingStudio>(); };
        hooks.quit = [](int) {};
        player = std::make_unique<qvm::Player>(engine, std::make_unique<qvm::TLanguage>(folder),
                                               options, nullptr, hooks);
        if (!player->FormCreate() || !player->Playing()) {
            return false;
        }
        for (int i = 1; i < 16; ++i) {
            player->Channel(i).Play();
        }
        // Connect, wait for the attempts, buffer, play.
        for (int round = 0; round < 100000 && !allPlaying(); ++round) {
            player->NuclearWork();
            for (int i = 0; i < 16; ++i) {
                qvm::TfrChannelForm& ch = player->Channel(i);
                if (ch.Status() == qvm::ChannelStatus::Buffer && ch.Stream() != 0) {
                    engine.setFill(ch.Stream(), 170000, 176400);
                }
            }
        }
        return allPlaying();
    }

    bool allPlaying() {
        for (int i = 0; i < 16; ++i) {
            if (player->Channel(i).Status() != qvm::ChannelStatus::Play) {
                return false;
            }
        }
        return true;
    }

    // One tick; with `feed`, every channel's tap first gets one 20 ms block,
    // as the mixer delivers them every other tick.
    void tick(bool feed) {
        if (feed) {
            for (int i = 0; i < 16; ++i) {
                engine.feedDsp(player->Channel(i).Stream(), block);
            }
        }
        player->NuclearWork();
    }
};

void BM_NuclearWorkSixteenPlayingChannels(benchmark::State& state) {
    SixteenChannelPlayer s;
    if (!s.start()) {
        state.SkipWithError("the channels did not start playing");
        return;
    }
    bool feed = false;
    for (auto _ : state) {
        s.tick(feed);
        feed = !feed;
    }
    if (!s.allPlaying() || s.player->OnAirIndex() != 0) {
        state.SkipWithError("the player left its steady state");
    }
    state.counters["budget_ms"] = 10;
}
BENCHMARK(BM_NuclearWorkSixteenPlayingChannels)->Unit(benchmark::kMicrosecond);

// The UI thread's part of monitoring, after every tick while the server
// listens.
void BM_TakeSnapshotSixteenChannels(benchmark::State& state) {
    SixteenChannelPlayer s;
    if (!s.start()) {
        state.SkipWithError("the channels did not start playing");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvm::TakeSnapshot(*s.player));
    }
}
BENCHMARK(BM_TakeSnapshotSixteenChannels)->Unit(benchmark::kMicrosecond);

// A scrape as the HTTP thread answers it, from the credentials check to the
// finished body, the process's figures read from /proc included. The
// snapshot is the player's, with what months of running leave in it: titles,
// stations and errors of several kinds on every channel.
void Scrape(benchmark::State& state, const QByteArray& document) {
    SixteenChannelPlayer s;
    if (!s.start()) {
        state.SkipWithError("the channels did not start playing");
        return;
    }
    auto snapshot = std::make_shared<qvm::PlayerSnapshot>(*qvm::TakeSnapshot(*s.player));
    snapshot->user = QStringLiteral("studio");
    snapshot->password = QStringLiteral("geheim");
    for (qvm::ChannelSnapshot& ch : snapshot->channels) {
        ch.title = QStringLiteral("Artist with a long name - A title of some length (Radio Edit)");
        ch.stationName = QStringLiteral("Station Name FM");
        ch.counters.errors = {{2, 17}, {40, 3}, {104, 1}};
        ch.counters.receivedBytes = 123'456'789'012ULL;
    }
    qvm::SnapshotBox box;
    box.publish(snapshot);
    qvm::CommandHandler handler(
        box, {[] {}, [] {}, [](int) {}}, [](const QString&, const QString& def) { return def; },
        QStringLiteral("1.0.0"), &s.player->eventLog().recent());
    qvm::HttpRequest request;
    request.Command = "GET";
    request.Document = document;
    request.Headers = {QByteArrayLiteral("Host: 127.0.0.1:8090")};
    request.UserName = "studio";
    request.Password = "geheim";
    std::size_t bytes = 0;
    for (auto _ : state) {
        qvm::HttpResponse response;
        handler.IdHTTPServerCommandGet(request, response);
        bytes = static_cast<std::size_t>(response.ContentText.size());
        benchmark::DoNotOptimize(response.ContentText.constData());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_ScrapeMetricsSixteenChannels(benchmark::State& state) {
    Scrape(state, "/metrics");
}
BENCHMARK(BM_ScrapeMetricsSixteenChannels)->Unit(benchmark::kMicrosecond);

void BM_ApiStatusSixteenChannels(benchmark::State& state) {
    Scrape(state, "/api/status");
}
BENCHMARK(BM_ApiStatusSixteenChannels)->Unit(benchmark::kMicrosecond);

void BM_StatusPageSixteenChannels(benchmark::State& state) {
    Scrape(state, "/");
}
BENCHMARK(BM_StatusPageSixteenChannels)->Unit(benchmark::kMicrosecond);

// Of a scrape of /metrics: the process's figures alone.
void BM_ReadProcessFigures(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvm::ReadProcessFigures());
    }
}
BENCHMARK(BM_ReadProcessFigures)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);  // the faders and the main timer are Qt objects
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
