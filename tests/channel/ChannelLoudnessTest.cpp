// The channels' loudness on the real engine ("Null output") and real loopback
// streams, against the ffmpeg CLI's own EBU R128 measurement of the same files.
// Real time: the streams play at their pace; bounds are generous.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audio/AudioEngine.h"
#include "base/TimeBase.h"
#include "channel/Channel.h"
#include "channel/ChannelContext.h"
#include "channel/RealEngineBits.h"
#include "config/Settings.h"
#include "lang/Language.h"
#include "support/ChildProcess.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"

namespace qvm::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What `ffmpeg -af ebur128=peak=true` says of a file.
struct FfmpegR128 {
    double integrated = NAN;
    double truePeak = NAN;
    // The range of its momentary and short-term values once 3.5 s have played.
    double momentaryLow = NAN;
    double momentaryHigh = NAN;
    double shortTermLow = NAN;
    double shortTermHigh = NAN;
    std::string error;
};

QByteArray RunFfmpeg(const QStringList& args, std::string& error) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    EndWithParent(ffmpeg);
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        error = "ffmpeg failed: " + ffmpeg.readAll().right(600).toStdString();
        return {};
    }
    return ffmpeg.readAll();
}

// Writes an MP3 file from a lavfi source.
std::string MakeFile(const QString& path, const QString& source, const QString& bitrate) {
    std::string error;
    RunFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
               QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
               QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
               bitrate, path},
              error);
    return error;
}

FfmpegR128 Measure(const QString& path) {
    FfmpegR128 r;
    const QString out = QString::fromUtf8(
        RunFfmpeg({QStringLiteral("-nostats"), QStringLiteral("-nostdin"), QStringLiteral("-i"),
                   path, QStringLiteral("-af"), QStringLiteral("ebur128=peak=true"),
                   QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                  r.error));
    const qsizetype summary = out.lastIndexOf(QStringLiteral("Summary:"));
    if (summary < 0) {
        r.error += " no summary";
        return r;
    }
    const QString tail = out.mid(summary);
    const auto number = [&tail](const char* pattern) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromLatin1(pattern)).match(tail);
        return m.hasMatch() ? m.captured(1).toDouble() : NAN;
    };
    r.integrated = number(R"(I:\s+(-?[0-9.]+) LUFS)");
    r.truePeak = number(R"(Peak:\s+(-?[0-9.]+) dBFS)");
    // The frame log: "t: 3.5 ... M: -16.1 S: -16.0 ..."
    static const QRegularExpression frame(
        QStringLiteral(R"(t: ([0-9.]+)\s+TARGET.*?M:\s*(-?[0-9.]+)\s+S:\s*(-?[0-9.]+))"));
    const auto widen = [](double& low, double& high, double v) {
        low = std::isnan(low) ? v : std::min(low, v);
        high = std::isnan(high) ? v : std::max(high, v);
    };
    for (auto it = frame.globalMatch(out.left(summary)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1).toDouble() < 3.5) {
            continue;
        }
        widen(r.momentaryLow, r.momentaryHigh, m.captured(2).toDouble());
        widen(r.shortTermLow, r.shortTermHigh, m.captured(3).toDouble());
    }
    return r;
}

// A file of kFileSeconds of constant-bitrate MP3 sent over and over as a
// station's server sends a live stream: 2 s at once, then in real time (a
// tenth of a second at a time), never ending.
constexpr double kFileSeconds = 16.0;
std::function<std::string(std::uint64_t)> LiveFile(std::string file) {
    auto start = std::make_shared<Clock::time_point>();
    const double bytesPerSecond = static_cast<double>(file.size()) / kFileSeconds;
    return [file = std::move(file), start, bytesPerSecond](std::uint64_t n) {
        // Piece 0 is the burst (2 s); piece n covers 2 + (n - 1) / 10 … 2 + n / 10 s.
        if (n == 0) {
            *start = Clock::now();
        } else {
            std::this_thread::sleep_until(*start + milliseconds(100 * (n - 1)));
        }
        const auto at = [&](std::uint64_t piece) {
            return static_cast<std::uint64_t>((piece == 0 ? 0.0 : 2.0 + (piece - 1) / 10.0) *
                                              bytesPerSecond);
        };
        const std::uint64_t from = n == 0 ? 0 : at(n);
        const std::uint64_t to = at(n + 1);
        std::string out;
        for (std::uint64_t i = from; i < to; ++i) {
            out += file[i % file.size()];
        }
        return out;
    };
}

class ChannelLoudness : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = audio::CreateAudioEngine();
        const int device = test::NullOutputDevice(*engine);
        ASSERT_GT(device, 0);
        ASSERT_TRUE(engine->Init(device, 48000)) << engine->ErrorGetCode();
        audio::NetConfig net;
        net.bufferMs = 1000;
        net.timeoutMs = 5000;
        net.readTimeoutMs = 5000;
        engine->SetNetConfig(net);
        settings.Buffer = 1.0;
        settings.SilenceTime = 30.0;
        settings.BreakTime = 30.0;
        ASSERT_TRUE(language.LoadLanguage(QStringLiteral("English.lng")));
        ctx = std::make_unique<ChannelContext>(*engine, settings, language);
    }

    void TearDown() override {
        channels.clear();
        ctx.reset();
        if (engine) {
            engine->Free();
        }
    }

    TfrChannelForm& add(const std::string& url) {
        const int index = static_cast<int>(channels.size());
        channels.push_back(std::make_unique<TfrChannelForm>(*ctx, index));
        ChannelSettings data;
        data.URL = QString::fromStdString(url);
        channels.back()->SetData(data);
        return *channels.back();
    }

    // The main loop over every channel until `done` holds or `timeout` passes.
    template <typename Pred>
    bool loop(Pred done, milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() > end) {
                return false;
            }
            for (auto& ch : channels) {
                ch->Tick(static_cast<std::int64_t>(TickCount64()));
            }
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    TempDir dir;
    TLanguage language{qEnvironmentVariable("QVM_SOURCE_DIR") + QStringLiteral("/lang/")};
    PlayerSettings settings;
    std::unique_ptr<audio::IAudioEngine> engine;
    std::unique_ptr<ChannelContext> ctx;
    std::vector<std::unique_ptr<TfrChannelForm>> channels;
    StreamServer server;
};

// Two streams at once, as a relay plays them: a stereo one on air at about
// -16 LUFS (tones, a chord that differs left and right) and a mono one not
// on air at about -26 LUFS (pink noise), at other rates than the device's.
TEST_F(ChannelLoudness, MatchesFfmpegsR128MeasurementOnAirAndOff) {
#if defined(__SANITIZE_THREAD__)
    // The hand-over between the tap and the UI thread runs under
    // ThreadSanitizer in LoudnessFeed.HandsOverAcrossThreads and every
    // channel stream test.
    GTEST_SKIP() << "ThreadSanitizer cannot follow QProcess's clone() (ffmpeg makes and measures "
                    "the files); run this test in a normal build";
#endif
    struct Stream {
        const char* name;
        QString source;
        QString bitrate;
        double roughLufs;  // what the source is made for; ffmpeg says exactly
        bool onAir;
    };
    const Stream streams[] = {
        {"stereo",
         QStringLiteral("aevalsrc=0.12*sin(2*PI*220*t)+0.1*sin(2*PI*331*t)+0.05*sin(2*PI*1763*t)|"
                        "0.1*sin(2*PI*277*t)+0.1*sin(2*PI*441*t)+0.06*sin(2*PI*2210*t):"
                        "s=44100:d=16"),
         QStringLiteral("192k"), -16.0, true},
        {"mono",
         QStringLiteral("anoisesrc=color=pink:amplitude=0.3:duration=16:sample_rate=32000:seed=7"),
         QStringLiteral("96k"), -26.0, false},
    };
    std::vector<FfmpegR128> reference;
    for (const Stream& s : streams) {
        const QString path = dir.file(QString::fromLatin1(s.name) + QStringLiteral(".mp3"));
        ASSERT_EQ(MakeFile(path, s.source, s.bitrate), "") << s.name;
        reference.push_back(Measure(path));
        const FfmpegR128& r = reference.back();
        ASSERT_EQ(r.error, "") << s.name;
        ASSERT_NEAR(r.integrated, s.roughLufs, 1.5) << s.name << ": the file is made for this";
        ASSERT_FALSE(std::isnan(r.shortTermLow)) << s.name;
        server.addEndless(std::string("/") + s.name + ".mp3",
                          "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n",
                          LiveFile(dir.read(path.mid(dir.path().size())).toStdString()));
    }
    ctx->onAirIndex.store(0);
    for (const Stream& s : streams) {
        add(server.url(std::string("/") + s.name + ".mp3")).Play();
    }
    const auto bothPlay = [&] {
        for (const auto& ch : channels) {
            if (ch->Status() != ChannelStatus::Play) {
                return false;
            }
        }
        return true;
    };
    const auto states = [&] {
        std::string out;
        for (const auto& ch : channels) {
            out += std::to_string(static_cast<int>(ch->Status())) + " " +
                   std::to_string(ch->BufferedSeconds()) + " s buffered " +
                   ch->Message().toStdString() + "; ";
        }
        return out;
    };
    ASSERT_TRUE(loop(bothPlay, milliseconds(20000))) << states();
    // 10 s of the files' 16: the short-term window is full and the
    // integrated one holds the steady sound's loudness. The null output plays
    // in real time, so wall time is stream time.
    const auto playing = Clock::now();
    loop([&] { return Clock::now() - playing >= milliseconds(10000); }, milliseconds(11000));
    ASSERT_TRUE(bothPlay()) << states();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const LoudnessFigures f = channels[i]->Loudness();
        const FfmpegR128& r = reference[i];
        const char* name = streams[i].name;
        SCOPED_TRACE(states());
        EXPECT_NEAR(f.integrated, r.integrated, 0.5) << name;
        EXPECT_GE(f.shortTerm, r.shortTermLow - 0.5) << name;
        EXPECT_LE(f.shortTerm, r.shortTermHigh + 0.5) << name;
        EXPECT_GE(f.momentary, r.momentaryLow - 0.5) << name;
        EXPECT_LE(f.momentary, r.momentaryHigh + 0.5) << name;
        if (streams[i].onAir) {
            EXPECT_NEAR(f.truePeak, r.truePeak, 0.5) << name;
        } else {
            EXPECT_TRUE(std::isnan(f.truePeak)) << name << ": true peak on air only";
        }
    }
    // The air moves to the mono stream: its true peak is measured from now
    // on (a part of the file, so at most the whole file's), the stereo one's
    // is forgotten; the loudness of both goes on.
    ctx->onAirIndex.store(1);
    loop([] { return false; }, milliseconds(1000));
    EXPECT_TRUE(std::isnan(channels[0]->Loudness().truePeak));
    EXPECT_FALSE(std::isnan(channels[0]->Loudness().shortTerm));
    EXPECT_LE(channels[1]->Loudness().truePeak, reference[1].truePeak + 0.5);
    EXPECT_GT(channels[1]->Loudness().truePeak, kLoudnessFloor);
    // Stopped: nothing measured any more.
    channels[1]->Stop();
    loop([] { return false; }, milliseconds(50));
    EXPECT_TRUE(std::isnan(channels[1]->Loudness().integrated));
    EXPECT_TRUE(std::isnan(channels[1]->Loudness().truePeak));
}

}  // namespace
}  // namespace qvm::test
