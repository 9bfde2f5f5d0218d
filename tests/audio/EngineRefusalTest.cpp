// What a stream server (or anyone between it and the relay) cannot make the
// engine do: send the player's own remote control a request, open a local
// file, spend gigabytes or a core on a document without end, or play a
// programme from a server whose certificate nobody trusts.
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QNetworkInterface>
#include <ctime>

#include "EngineTestSupport.h"
#include "support/HlsFixture.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"
#include "support/TlsProxy.h"

namespace qvm::audio::test {
namespace {

using qvm::test::CertificateFiles;
using qvm::test::Certificates;
using qvm::test::HlsFixture;
using qvm::test::HlsOptions;
using qvm::test::MountSpec;
using qvm::test::StreamServer;
using qvm::test::TempDir;
using qvm::test::TlsProxy;
using qvm::test::Tone;

class EngineRefusal : public EngineTest {
  protected:
    // Opens `url` (as HLS when asked) and frees what opened; the error code,
    // kErrOk for a stream that opened.
    std::int32_t tryOpen(const std::string& url, bool hls = false) {
        const StreamHandle stream = hls ? m_engine->HlsStreamCreateURL(url, nullptr)
                                        : m_engine->StreamCreateURL(url, nullptr);
        const std::int32_t code = stream != 0 ? kErrOk : m_engine->ErrorGetCode();
        m_engine->StreamFree(stream);
        return code;
    }
};

// A redirect, a playlist entry or an HLS segment aimed at the player's own
// port would send it a command (a GET of /Stop stopped the relay): no
// connection ever reaches that port, and the channel says why.
TEST_F(EngineRefusal, NothingLeadsToThePlayersOwnRemoteControl) {
    StreamServer own;  // where the player's remote control listens
    own.addFile("/Stop", "stopped", "text/html");
    const std::string port = std::to_string(own.port());
    const std::string ownUrl = "http://127.0.0.1:" + port;
    StreamServer server;
    server.addMount("/live", MountSpec{.script = {Tone{440, kLong, 0.5}}});
    server.addRedirect("/to-own", ownUrl + "/Stop");
    server.addRedirect("/to-localhost", "http://localhost:" + port + "/Stop");
    server.addRedirect("/hop", server.url("/to-own"));
    server.addFile("/own.pls", "[playlist]\nFile1=" + ownUrl + "/Play?1\n", "audio/x-scpls");
    server.addFile("/own.m3u", ownUrl + "/Play?1\n", "audio/x-mpegurl");
    server.addFile(
        "/own.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + ownUrl + "/Stop\n#EXT-X-ENDLIST\n",
        "application/vnd.apple.mpegurl");
    std::string lan;  // one of this machine's own addresses besides loopback
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) {
            lan = a.toString().toStdString();
        }
    }

    m_config.ownPort = static_cast<std::uint16_t>(own.port());
    for (const std::string& listening : {std::string("127.0.0.1"), std::string()}) {
        SCOPED_TRACE("listening on " + (listening.empty() ? "every interface" : listening));
        m_config.ownAddress = listening;
        m_engine->SetNetConfig(m_config);
        const struct {
            std::string url;
            bool hls;
            std::vector<std::int32_t> codes;
        } cases[] = {
            {ownUrl + "/Stop", false, {kErrOwnAddress}},
            {"http://0.0.0.0:" + port + "/Stop", false, {kErrOwnAddress}},
            {server.url("/to-own"), false, {kErrOwnAddress}},
            {server.url("/hop"), false, {kErrOwnAddress}},
            // ::1 is this machine too, but nothing of ours listens there
            // unless the remote control listens on every interface.
            {server.url("/to-localhost"),
             false,
             {kErrOwnAddress, listening.empty() ? kErrOwnAddress : kErrFileOpen}},
            {server.url("/own.pls"), false, {kErrOwnAddress}},
            {server.url("/own.m3u"), false, {kErrOwnAddress}},
            {server.url("/own.m3u8"), true, {kErrOwnAddress}},
            {server.url("/own.m3u8"), false, {kErrOwnAddress}},
        };
        for (const auto& c : cases) {
            const std::int32_t code = tryOpen(c.url, c.hls);
            EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
                << c.url << ": code " << code;
        }
        if (listening.empty() && !lan.empty()) {
            EXPECT_EQ(tryOpen("http://" + lan + ":" + port + "/Stop"), kErrOwnAddress) << lan;
        }
    }
    EXPECT_TRUE(own.connections().empty()) << "a request reached the remote control";
    // Everything else opens as before.
    EXPECT_EQ(tryOpen(server.url("/live")), kErrOk);
    m_config.ownPort = 0;
    m_engine->SetNetConfig(m_config);
    EXPECT_EQ(tryOpen(ownUrl + "/Stop"), kErrFileForm) << "without a remote control, a server";
}

// A playlist may name a local file (a stream's own secrets on air, or any
// file the player's user may read): no input at any depth is one, however it
// is reached.
TEST_F(EngineRefusal, LocalFilesAreNeverOpenedAtAnyDepth) {
    StreamServer server;
    HlsFixture hls(server, HlsOptions{.seconds = 6});
    ASSERT_TRUE(hls.start()) << hls.error();
    // The secret: a playable segment where the server does not serve it.
    const TempDir secrets;
    const QString secret = secrets.file(QStringLiteral("secret.ts"));
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(hls.folder()) + QStringLiteral("/seg00000.ts"), secret));
    secrets.write(QStringLiteral("secret.key"), QByteArray(16, 'k'));
    const std::string file = "file://" + secret.toStdString();
    const std::string key = "file://" + secrets.file(QStringLiteral("secret.key")).toStdString();
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, secrets.path().toUtf8().constData(), IN_OPEN), 0);

    const std::string segment = hls.url().substr(0, hls.url().rfind('/')) + "/seg00001.ts";
    const std::string hlsHead = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    server.addFile("/foo", hlsHead + "#EXTINF:2,\n" + file + "\n#EXT-X-ENDLIST\n", "audio/x-foo");
    server.addFile("/list.m3u8", hlsHead + "#EXTINF:2,\n" + file + "\n#EXT-X-ENDLIST\n",
                   "application/vnd.apple.mpegurl");
    server.addFile("/key.m3u8",
                   hlsHead + "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key + "\"\n#EXTINF:2,\n" +
                       segment + "\n#EXT-X-ENDLIST\n",
                   "application/vnd.apple.mpegurl");
    server.addFile("/plain.m3u", file + "\n", "audio/x-mpegurl");
    server.addRedirect("/to-file", file);
    const struct {
        std::string url;
        bool hls;
        std::vector<std::int32_t> codes;
    } cases[] = {
        // An audio type that names no demuxer: FFmpeg would have probed the
        // body and taken it for HLS, segments from the disk included.
        {server.url("/foo"), false, {kErrLocalInput}},
        {server.url("/list.m3u8"), true, {kErrLocalInput}},
        {server.url("/list.m3u8"), false, {kErrLocalInput}},
        {server.url("/key.m3u8"), true, {kErrLocalInput}},
        // FFmpeg follows redirects to http and https only, and a plain
        // playlist's entries of other kinds are passed over: neither says
        // more than that the stream cannot be opened.
        {server.url("/to-file"), false, {kErrFileOpen, kErrLocalInput}},
        {server.url("/plain.m3u"), false, {kErrFileOpen, kErrLocalInput}},
        {file, false, {kErrLocalInput}},
    };
    for (const auto& c : cases) {
        const std::int32_t code = tryOpen(c.url, c.hls);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
            << c.url << (c.hls ? " as HLS" : "") << ": code " << code;
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a local file was opened";
    ::close(watch);
    // The same stream over the network plays.
    EXPECT_EQ(tryOpen(hls.url(), true), kErrOk);
}

// A playlist or an answer header that never ends is cut off early with its
// own error, and what it cost stays small, however it is reached; a long
// real playlist still plays.
TEST_F(EngineRefusal, DocumentsWithoutEndAreCutOffEarly) {
    m_config.timeoutMs = m_config.readTimeoutMs = 10000;
    m_engine->SetNetConfig(m_config);
    StreamServer server;
    server.addEndlessPlaylist("/endless.m3u8");
    server.addEndlessPlaylist("/endless", "application/vnd.apple.mpegurl");
    server.addEndlessPlaylist("/endless-foo", "audio/x-foo");
    server.addEndlessIcyHeader("/icy");
    const struct {
        std::string path;
        bool hls;
        std::int32_t code;
    } cases[] = {
        {"/endless.m3u8", true, kErrPlaylistSize}, {"/endless.m3u8", false, kErrPlaylistSize},
        {"/endless", false, kErrPlaylistSize},     {"/endless-foo", false, kErrPlaylistSize},
        {"/icy", false, kErrHeaderSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.hls ? " as HLS" : ""));
        const auto start = Clock::now();
        const std::clock_t cpuBefore = std::clock();
        EXPECT_EQ(tryOpen(server.url(c.path), c.hls), c.code);
        const double cpu = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
        EXPECT_LT(SecondsSince(start), 5.0) << "the time-out is 10 s";
        EXPECT_LT(cpu, 2.0) << "seconds of CPU";
        std::uint64_t taken = 0;
        for (const auto& connection : server.connections(c.path)) {
            EXPECT_LT(connection.bodyBytes, 16u << 20) << "bytes taken from the server";
            taken = std::max(taken, connection.bodyBytes);
        }
        const std::string name = c.path.substr(1) + (c.hls ? "_hls" : "");
        RecordProperty(name + "_cpu_ms", static_cast<int>(cpu * 1000));
        RecordProperty(name + "_kib", static_cast<int>(taken / 1024));
    }

    // Hours of segments (a long window) are no attack.
    HlsFixture hls(server, HlsOptions{.seconds = 8});
    ASSERT_TRUE(hls.start()) << hls.error();
    std::string longList = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    const std::string base = hls.url().substr(0, hls.url().rfind('/') + 1);
    for (int i = 0; i < 12000; ++i) {
        longList += "#EXTINF:2.000,\n" + base + "seg0000" + std::to_string(i % 4) + ".ts\n";
    }
    server.addFile("/long.m3u8", longList + "#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
    EXPECT_EQ(tryOpen(server.url("/long.m3u8"), true), kErrOk);
}

// Anyone between the relay and an https server could otherwise put their own
// programme on air: a certificate is checked against the system's
// authorities and those the station names, and for the host it was asked
// for.
TEST_F(EngineRefusal, HttpsCertificatesAreCheckedUnlessTheStationTrustsThem) {
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << kTsanProcessNote;
    }
    StreamServer server;
    server.addMount("/live.mp3", MountSpec{.script = {Tone{440, kLong, 0.5}}});
    HlsFixture hls(server, HlsOptions{.seconds = 6});
    ASSERT_TRUE(hls.start()) << hls.error();
    Certificates certificates;
    const CertificateFiles self = certificates.selfSigned("self", "IP:127.0.0.1,DNS:localhost");
    const CertificateFiles station =
        certificates.signedByAuthority("relay", "IP:127.0.0.1,DNS:localhost");
    const CertificateFiles elsewhere =
        certificates.signedByAuthority("elsewhere", "DNS:stream.example.org");
    ASSERT_TRUE(certificates.error().empty()) << certificates.error();
    TlsProxy selfServer(self, server.port());
    TlsProxy stationServer(station, server.port());
    TlsProxy otherServer(elsewhere, server.port());
    for (TlsProxy* proxy : {&selfServer, &stationServer, &otherServer}) {
        ASSERT_TRUE(proxy->start()) << proxy->error();
    }
    const std::string hlsPath = hls.url().substr(hls.url().find("/hls/"));
    const std::string authority = certificates.authority();
    const struct {
        const char* what;
        std::string caFile;
        std::string url;
        bool hls;
        bool plays;
    } cases[] = {
        {"self-signed", "", selfServer.url("/live.mp3"), false, false},
        {"the station's own, not named", "", stationServer.url("/live.mp3"), false, false},
        {"the station's own, its authority named", authority, stationServer.url("/live.mp3"), false,
         true},
        {"by its name", authority, stationServer.url("/live.mp3", "localhost"), false, true},
        {"HLS, its authority named", authority, stationServer.url(hlsPath), true, true},
        {"HLS, not named", "", stationServer.url(hlsPath), true, false},
        {"self-signed, named itself", self.cert, selfServer.url("/live.mp3"), false, true},
        {"for another host", authority, otherServer.url("/live.mp3"), false, false},
        {"a file that holds none", "/nonexistent.pem", stationServer.url("/live.mp3"), false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_config.caFile = c.caFile;
        m_engine->SetNetConfig(m_config);
        const std::size_t requests = server.connections().size();
        const std::int32_t code = tryOpen(c.url, c.hls);
        if (c.plays) {
            EXPECT_EQ(code, kErrOk);
        } else {
            EXPECT_EQ(code, kErrCertificate);
            EXPECT_EQ(server.connections().size(), requests) << "a request got through";
        }
    }
}

}  // namespace
}  // namespace qvm::audio::test
