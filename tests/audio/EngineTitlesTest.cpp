// Titles a stream names in its own data, through the real engine: Ogg
// streams from icecast2 (each link of a chained stream with its comments)
// and HLS segments with a timed ID3 stream. Each title is handed on as the
// stream's metadata text, the way an ICY title is, and fires its sync.
#include <QTemporaryDir>
#include <mutex>

#include "EngineTestSupport.h"
#include "support/ChainedOgg.h"
#include "support/HlsFixture.h"
#include "support/IcecastFixture.h"
#include "support/StreamServer.h"

namespace qvm::audio::test {
namespace {

using qvm::test::OggLink;
using qvm::test::StreamServer;
using qvm::test::TimedTitle;

class EngineTitles : public EngineTest {};

// The metadata texts the stream's sync callbacks saw, in order.
struct TitleLog {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::int64_t> playedBytes;  // where the mixer was at each
    IAudioEngine* engine = nullptr;

    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return texts;
    }
    bool saw(const std::string& text) {
        const std::vector<std::string> seen = snapshot();
        return std::find(seen.begin(), seen.end(), text) != seen.end();
    }
    static void onMeta(SyncHandle, StreamHandle stream, void* user) {
        auto* log = static_cast<TitleLog*>(user);
        std::vector<std::string> lines;
        log->engine->ChannelGetTags(stream, TagKind::Meta, lines);
        std::lock_guard lock(log->mutex);
        log->texts.push_back(lines.empty() ? std::string() : lines.front());
        log->playedBytes.push_back(log->engine->ChannelGetPosition(stream));
    }
    // Seconds of 44.1 kHz stereo played when `text` was announced, -1 if never.
    double playedAt(const std::string& text) {
        std::lock_guard lock(mutex);
        const auto at = std::find(texts.begin(), texts.end(), text);
        return at == texts.end()
                   ? -1.0
                   : static_cast<double>(playedBytes[at - texts.begin()]) / (44100 * 4);
    }
};

std::string Meta(IAudioEngine& engine, StreamHandle stream) {
    std::vector<std::string> lines;
    return engine.ChannelGetTags(stream, TagKind::Meta, lines) ? lines.front() : std::string();
}

// Links over and over: the title the stream starts with is there as soon as
// it is open, and each new link names its own as it begins. FFmpeg 5.1 reads
// no further than the first link of a chained Ogg FLAC stream ("failed to
// create or replace stream"): FLAC is sent as one link, whose title must be
// there from the start.
TEST_F(EngineTitles, EachOggLinkNamesItsTitle) {
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << kTsanProcessNote;
    }
    // icecast2 starts a new listener of a chained Opus stream only where a
    // link begins: the open waits up to a link's length for its first bytes.
    m_config.timeoutMs = m_config.readTimeoutMs = 10000;
    m_engine->SetNetConfig(m_config);
    const std::string first = "StreamTitle='Artist A - First Song';";
    const std::string second = "StreamTitle='Artist B - Second; It's';";
    const struct {
        const char* codec;
        bool chained;
    } cases[] = {{"libvorbis", true}, {"libopus", true}, {"flac", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::string error;
        const QString file = dir.filePath(QStringLiteral("chained.ogg"));
        std::vector<OggLink> links = {
            OggLink{.title = "First Song", .artist = "Artist A", .seconds = 4.0}};
        if (c.chained) {
            links.push_back(OggLink{
                .title = "Second; It's", .artist = "Artist B", .seconds = 4.0, .toneHz = 660.0});
        }
        const int rate = qvm::test::WriteChainedOgg(file, c.codec, links, error);
        ASSERT_GT(rate, 0) << error;
        qvm::test::IcecastFixture icecast({.mount = "/chained.ogg",
                                           .feedFile = file.toStdString(),
                                           .feedBytesPerSecond = rate,
                                           .contentType = "application/ogg"});
        if (!icecast.start()) {
            GTEST_SKIP() << "icecast2 could not be started: " << icecast.error();
        }
        TitleLog log;
        log.engine = m_engine.get();
        const StreamHandle stream = open(icecast.url());
        ASSERT_NE(stream, 0u);
        const StreamGuard guard(*m_engine, stream);
        // The link the connection begins in has named its title already.
        const std::string atOpen = Meta(*m_engine, stream);
        if (!c.chained) {
            EXPECT_EQ(atOpen, first);
            continue;
        }
        EXPECT_TRUE(atOpen == first || atOpen == second) << atOpen;
        ASSERT_NE(m_engine->ChannelSetSync(stream, &TitleLog::onMeta, &log), 0u);
        ASSERT_TRUE(m_engine->ChannelSetVolume(stream, 0.0f));
        ASSERT_TRUE(m_engine->ChannelPlay(stream));
        // Links are four seconds long: within three of them the title has
        // changed twice, whichever link the connection began in.
        const std::string next = atOpen == first ? second : first;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<std::string> seen = log.snapshot();
                const auto at = std::find(seen.begin(), seen.end(), next);
                return at != seen.end() && std::find(at, seen.end(), atOpen) != seen.end();
            },
            milliseconds(15000)))
            << testing::PrintToString(log.snapshot());
        // Only the two titles, each change announced once.
        const std::vector<std::string> seen = log.snapshot();
        for (const std::string& text : seen) {
            EXPECT_TRUE(text == first || text == second) << text;
        }
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end())
            << testing::PrintToString(seen);
        EXPECT_EQ(m_engine->StreamGetFilePosition(stream, FilePos::Connected), 1);
    }
}

// HLS: the segments carry a timed ID3 stream beside the audio (written by
// the ffmpeg CLI from a stream of tags the test makes); each tag's title
// arrives as the reader reaches it, in order.
TEST_F(EngineTitles, HlsTimedId3TagsNameTheirTitles) {
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << kTsanProcessNote;
    }
    StreamServer server;
    qvm::test::HlsFixture hls(
        server, {.seconds = 16.0,
                 .titles = {TimedTitle{.at = 0.0, .title = "First; It's", .artist = "Artist A"},
                            TimedTitle{.at = 5.0, .title = "Second", .artist = "Artist B"},
                            TimedTitle{.at = 10.0, .title = "Third Only"}}});
    ASSERT_TRUE(hls.start()) << hls.error();
    const StreamHandle stream = m_engine->HlsStreamCreateURL(hls.url(), nullptr);
    ASSERT_NE(stream, 0u);
    TitleLog log;
    log.engine = m_engine.get();
    const StreamGuard guard(*m_engine, stream);
    const std::string atOpen = Meta(*m_engine, stream);
    ASSERT_NE(m_engine->ChannelSetSync(stream, &TitleLog::onMeta, &log), 0u);
    ASSERT_TRUE(m_engine->ChannelSetVolume(stream, 0.0f));
    ASSERT_TRUE(m_engine->ChannelPlay(stream));
    const std::string third = "StreamTitle='Third Only';";
    // A title is announced when its audio plays, though the reader has the
    // whole short stream in its ring at once: the last tag is ten seconds in.
    ASSERT_TRUE(WaitUntil([&] { return log.saw(third); }, milliseconds(20000)))
        << testing::PrintToString(log.snapshot());
    std::vector<std::string> seen = log.snapshot();
    if (!atOpen.empty()) {
        seen.insert(seen.begin(), atOpen);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"StreamTitle='Artist A - First; It's';",
                                              "StreamTitle='Artist B - Second';", third}));
    EXPECT_EQ(Meta(*m_engine, stream), third);
    const double second = log.playedAt("StreamTitle='Artist B - Second';");
    EXPECT_GE(second, 4.5);
    EXPECT_LE(second, 6.5);

    // One segment on its own, as a plain MPEG-TS stream over HTTP: its
    // demuxer drops the packets of a stream left out, so the ID3 stream must
    // be kept beside the audio.
    const StreamHandle segment = open(server.url("/hls/seg00000.ts"));
    ASSERT_NE(segment, 0u);
    const StreamGuard segmentGuard(*m_engine, segment);
    ASSERT_TRUE(m_engine->ChannelSetVolume(segment, 0.0f));
    ASSERT_TRUE(m_engine->ChannelPlay(segment));
    EXPECT_TRUE(WaitUntil(
        [&] { return Meta(*m_engine, segment) == "StreamTitle='Artist A - First; It's';"; },
        milliseconds(5000)))
        << Meta(*m_engine, segment);
}

}  // namespace
}  // namespace qvm::audio::test
