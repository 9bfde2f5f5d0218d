// The real player's remote control: its status page and commands over real
// sockets, on real streams, heard in its captured mix.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "e2e/E2eSupport.h"
#include "e2e/PlayerProcess.h"
#include "support/RawHttpClient.h"
#include "support/SocketIo.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"
#include "support/TlsProxy.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;

// Each test starts the real player with its remote control on a free loopback port. It then talks
// to the player through HttpExchange with requests written out by hand, so every header line is
// exactly the one the test chooses.
class HttpE2e : public ::testing::Test {
  protected:
    void SetUp() override { QVM_E2E_SKIP_UNDER_TSAN(); }
    // Terminating with a 10 s bound keeps a player left running by a failed test from outliving
    // it. It also checks that the player still ends on request.
    void TearDown() override {
        if (player.running()) {
            EXPECT_TRUE(player.terminate(10s));
        }
    }
    // GET or POST with the station's credentials (and more header lines).
    std::optional<std::string> tryAsk(const std::string& method, const std::string& target,
                                      const std::string& headers = {}) const {
        // These Basic credentials match the httpUser and httpPass of the two tests that call ask.
        // The other tests configure no credentials and build their requests themselves.
        const std::string auth = QByteArray("studio:geheim").toBase64().toStdString();
        // Every header line ends in CRLF, the caller's extra lines come after Authorization, and
        // an empty line closes the head. POST carries Content-Length: 0 because the commands have
        // no body.
        return HttpExchange(static_cast<std::uint16_t>(port),
                            method + " " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Basic " + auth + "\r\n" + headers +
                                (method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n");
    }
    std::string ask(const std::string& method, const std::string& target,
                    const std::string& headers = {}) const {
        // A missing answer fails the expectation and comes back as an empty string, so the find
        // calls that follow fail instead of the test crashing.
        const auto answer = tryAsk(method, target, headers);
        EXPECT_TRUE(answer) << target;
        return answer.value_or(std::string());
    }
    // Until the status page shows `piece` (the player may still be starting).
    bool pageShows(const std::string& piece) const {
        // tryAsk is used rather than ask so that connections refused while the player is still
        // starting do not count as failures. Only the 20 s bound decides.
        return WaitUntil(
            [&] {
                return tryAsk("GET", "/").value_or(std::string()).find(piece) != std::string::npos;
            },
            20s);
    }

    TempDir dir;
    PlayerProcess player{dir.path()};
    int port = io::FreeLoopbackPort();
};

TEST_F(HttpE2e, StatusPageAndCommandsDriveThePlayer) {
    StreamServer server;
    // The title carries markup and an ampersand, so the page must show it escaped (&lt;, &gt;,
    // &amp;) and never as a script element.
    MountSpec programme =
        Mount({Title{"Morning <script>alert(1)</script> & more"}, Tone{440.0, kForever, 0.5}});
    server.addMount("/programme.mp3", programme);
    server.addMount("/backup.mp3", Mount({Title{"Backup"}, Tone{660.0, kForever, 0.5}}));
    server.addMount("/spare.mp3", Mount({Tone{880.0, kForever, 0.5}}));
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/programme.mp3")),
                   QString::fromStdString(server.url("/backup.mp3")),
                   QString::fromStdString(server.url("/spare.mp3"))};
    // The spare is not always-on, so it stays stopped and its button reads Play. The first two
    // channels both play, so channel 2 is ready as a substitute.
    config.always = {true, true, false};
    config.chFadeIn = 0.2;
    config.httpPort = port;
    config.httpUser = QStringLiteral("studio");
    config.httpPass = QStringLiteral("geheim");
    player.writeIni(PlayerIni(config));
    ASSERT_TRUE(player.start()) << player.output().toStdString();

    // Matching the whole escaped cell proves that the stream's title reached the page and was
    // escaped there.
    ASSERT_TRUE(pageShows("<td>&nbspMorning &lt;script&gt;alert(1)&lt;/script&gt; &amp; more</td>"))
        << ask("GET", "/");
    const std::string page = ask("GET", "/");
    EXPECT_EQ(page.find("<script>"), std::string::npos) << "a title cannot run in the browser";
    EXPECT_NE(page.find("<td>1</td></tr>"), std::string::npos) << "channel 1 on air";
    // Button and command indices count from 0. Play1 is channel 2, offered as a switch, and Play2
    // is channel 3, the stopped spare. Likewise /Play?1 answers "Switch to stream # 2".
    EXPECT_NE(page.find("name=\"Play1\" value=\"Switch\""), std::string::npos);
    EXPECT_NE(page.find("name=\"Play2\" value=\"Play\""), std::string::npos)
        << "the spare is stopped";

    // Without credentials: the challenge, and nothing happens.
    const auto refused = HttpExchange(static_cast<std::uint16_t>(port),
                                      "POST /Stop HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(refused);
    // The request has no Authorization line, so the player must answer 401 with its Basic
    // challenge and carry nothing out.
    EXPECT_TRUE(refused->starts_with("HTTP/1.1 401 Unauthorized\r\n")) << *refused;
    EXPECT_NE(refused->find("WWW-Authenticate: Basic realm=\"QV Mirelta\"\r\n"), std::string::npos);

    // This checks that channel 1's 440 Hz is heard, moving from silence to the tone, before any
    // command is tried.
    ASSERT_TRUE(WaitForChange(player, 0.0, 440.0, 0.0, 10s)) << "the programme is heard";
    // A page of another site cannot switch; the station's own page can.
    EXPECT_NE(ask("POST", "/Play?1", "Origin: http://evil.example\r\n").find("Refused"),
              std::string::npos);
    // The same command with a Referer on the player's own host and port counts as coming from its
    // own page. The answer names the switch.
    EXPECT_NE(ask("POST", "/Play?1", "Referer: http://127.0.0.1:" + std::to_string(port) + "/\r\n")
                  .find("Switch to stream # 2"),
              std::string::npos);
    // The search starts at 0 s of the capture, so the first change from 440 to 660 Hz is this
    // switch. Its time anchors the stop check below.
    const auto switched = WaitForChange(player, 440.0, 660.0, 0.0, 10s);
    ASSERT_TRUE(switched) << "the backup took the air";
    EXPECT_TRUE(pageShows("<td>2 (Manual 2)</td></tr>"));

    // A script with the station's credentials: curl's POST.
    QProcess curl;
    // curl -d with an empty string sends a POST with an empty form body and no Origin or Referer,
    // which the player takes as a script. -u adds the Basic credentials.
    curl.start(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-u"), QStringLiteral("studio:geheim"),
         QStringLiteral("-d"), QString(), QStringLiteral("http://127.0.0.1:%1/Stop").arg(port)});
    // This fails when curl is not on PATH or runs past 10 s.
    ASSERT_TRUE(curl.waitForFinished(10000));
    EXPECT_NE(curl.readAllStandardOutput().indexOf("Stopped"), -1);
    // Searching from the switch time leaves the earlier programme tone out, so only the backup
    // falling silent counts.
    EXPECT_TRUE(WaitForChange(player, 660.0, 0.0, *switched, 10s)) << "the relay went quiet";
    // A stopped relay's page offers a single Play button that posts to /Play with no index.
    EXPECT_TRUE(pageShows("action=\"/Play\"><button type=\"submit\" style=\"width: 50%\">Play"));
    EXPECT_NE(ask("GET", "/stop").find("Invalid parameter"), std::string::npos)
        << "stop while stopped";
    // Index 7 is beyond the three configured channels.
    EXPECT_NE(ask("GET", "/Play?7").find("Inaccessible"), std::string::npos);
}

// What a page of another site, a DNS-rebinding page or a stream server can
// make reach the player's port changes nothing; a script and the page's own
// buttons still drive it.
TEST_F(HttpE2e, RequestsFromElsewhereChangeNothingAndScriptsStillWork) {
    StreamServer server;
    server.addMount("/programme.mp3", Mount({Tone{440.0, kForever, 0.5}}));
    server.addMount("/backup.mp3", Mount({Tone{660.0, kForever, 0.5}}));
    PlayerConfig config;
    config.urls = {QString::fromStdString(server.url("/programme.mp3")),
                   QString::fromStdString(server.url("/backup.mp3"))};
    config.chFadeIn = 0.2;
    config.httpPort = port;  // no credentials
    player.writeIni(PlayerIni(config));
    ASSERT_TRUE(player.start()) << player.output().toStdString();
    const auto p = static_cast<std::uint16_t>(port);
    const std::string own = "127.0.0.1:" + std::to_string(port);
    // Each call opens a fresh connection and asks for the page with a Host naming the player's own
    // address and port. No answer gives an empty string.
    const auto page = [&] {
        return HttpExchange(p, "GET / HTTP/1.1\r\nHost: " + own + "\r\n\r\n")
            .value_or(std::string());
    };
    ASSERT_TRUE(WaitUntil([&] { return page().find("<td>1</td></tr>") != std::string::npos; }, 20s))
        << page();
    ASSERT_TRUE(WaitForChange(player, 0.0, 440.0, 0.0, 10s)) << "the programme is heard";

    // A Host naming another domain on the player's port is what a page sends after its name has
    // been rebound to 127.0.0.1. The player must refuse it by the name alone, with 403.
    const std::string rebound = "rebind.attacker.example:" + std::to_string(port);
    // Each entry is a request a browser or a stream client could be led to send, with the status
    // code and a piece of the answer it must get. A 200 here is a page offering a POST form for
    // the command, not the command carried out.
    const struct {
        std::string request;
        int code;
        const char* shows;
    } attempts[] = {
        // An <img> or a no-referrer link: a GET without Origin or Referer.
        {"GET /Stop HTTP/1.1\r\nHost: " + own + "\r\nSec-Fetch-Site: cross-site\r\n\r\n", 200,
         "<form method=\"post\" action=\"/Stop\">"},
        {"GET /Play?1 HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 200,
         "action=\"/Play?1\"><button type=\"submit\" style=\"width: 50%\">Switch to stream # 2"},
        {"HEAD /Stop HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 200, ""},
        // A stream server's redirect to the command (FFmpeg's request).
        {"GET /Stop HTTP/1.1\r\nHost: " + own +
             "\r\nUser-Agent: QVMirelta\r\nIcy-MetaData: 1\r\n\r\n",
         200, "<form method=\"post\""},
        // A DNS-rebinding page, reading and posting under its own name.
        {"GET / HTTP/1.1\r\nHost: " + rebound + "\r\n\r\n", 403, "does not answer to that"},
        {"POST /Play?1 HTTP/1.1\r\nHost: " + rebound + "\r\nOrigin: http://" + rebound +
             "\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 0\r\n\r\n",
         403, "does not answer to that"},
        // Posts from another site's page, another port of this machine
        // included.
        {"POST /Play?1 HTTP/1.1\r\nHost: " + own +
             "\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 0\r\n\r\n",
         403, "own page or from a script"},
        {"POST /Stop HTTP/1.1\r\nHost: " + own +
             "\r\nSec-Fetch-Site: same-site\r\nOrigin: "
             "http://127.0.0.1:1\r\nContent-Length: 0\r\n\r\n",
         403, "own page or from a script"},
        {"POST /Stop HTTP/1.1\r\nHost: " + own + "\r\nOrigin: null\r\nContent-Length: 0\r\n\r\n",
         403, "own page or from a script"},
    };
    // Every attempt goes over its own connection. HEAD expects an empty piece, which find locates
    // at 0 in any answer, so only its status line is checked.
    for (const auto& a : attempts) {
        const auto answer = HttpExchange(p, a.request);
        ASSERT_TRUE(answer) << a.request;
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 " + std::to_string(a.code) + " ")) << *answer;
        EXPECT_NE(answer->find(a.shows), std::string::npos) << a.request << *answer;
    }
    std::this_thread::sleep_for(1s);  // a command would have been carried out by now
    // Channel 1 still on air, and 440 Hz still dominant in the last half second of the capture,
    // show that none of the attempts switched or stopped the relay.
    EXPECT_NE(page().find("<td>1</td></tr>"), std::string::npos) << "still playing channel 1";
    const auto quiet = player.capture();
    ASSERT_TRUE(quiet);
    // Only the left channel's last 0.5 s is analysed. A result within 15 Hz of 440 rules out the
    // 660 Hz backup.
    EXPECT_NEAR(DominantFrequency(quiet->channel(0, quiet->seconds() - 0.5, quiet->seconds()),
                                  quiet->sampleRate),
                440.0, 15.0)
        << "the programme is still heard";

    // The way a script asks: curl's POST without any browser's headers.
    const auto curl = [&](const std::string& target) {
        // No -u is given, since this player has no credentials. A POST without Origin, Referer or
        // Sec-Fetch-Site is the kind the player takes from a script.
        QProcess run;
        run.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-d"), QString(),
                                           QString::fromStdString("http://" + own + target)});
        // A curl that cannot run, takes over 10 s or exits non-zero yields "curl failed", which
        // makes the find below fail.
        return run.waitForFinished(10000) && run.exitCode() == 0
                   ? run.readAllStandardOutput().toStdString()
                   : std::string("curl failed");
    };
    EXPECT_NE(curl("/Play?1").find("Switch to stream # 2"), std::string::npos);
    const auto switched = WaitForChange(player, 440.0, 660.0, 0.0, 10s);
    ASSERT_TRUE(switched) << "the backup took the air";
    // The status page's own button: a same-origin post.
    const auto stopped =
        HttpExchange(p, "POST /Stop HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own +
                            "\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(stopped);
    // An Origin equal to the player's own, with Sec-Fetch-Site: same-origin, is what its page's
    // button sends. Unlike the refused posts, this one stops the relay.
    EXPECT_NE(stopped->find("Stopped"), std::string::npos) << *stopped;
    EXPECT_TRUE(WaitForChange(player, 660.0, 0.0, *switched, 10s)) << "the relay went quiet";
}

// The stream servers the channels point at (or anyone between the relay and
// an https server) cannot take the air: a redirect or a playlist entry aimed
// at the player's own commands is refused with the channel's error, and so
// are an https server whose certificate nobody trusts, a playlist that puts a
// local file on air, a playlist and a header without end; the station's own
// authority (TLSCAFile) is trusted.
TEST_F(HttpE2e, StreamServersCannotTakeTheAir) {
    StreamServer server;
    server.addMount("/programme.mp3", Mount({Tone{440.0, kForever, 0.5}}));
    server.addMount("/backup.mp3", Mount({Tone{660.0, kForever, 0.5}}));
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    // The redirect and the playlist both point at the player's own command URLs. Following either
    // would stop or switch the relay, so each must end in the channel's Code 101 refusal.
    server.addRedirect("/moved", own + "/Stop");
    server.addFile("/list.m3u", own + "/Play?1\n", "audio/x-mpegurl");
    const TempDir secrets;
    secrets.write(QStringLiteral("secret.mp3"), QByteArray(4096, '\xff'));
    const std::string secret = secrets.file(QStringLiteral("secret.mp3")).toStdString();
    server.addFile(
        "/foo",
        "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nfile://" + secret + "\n#EXT-X-ENDLIST\n",
        "audio/x-foo");
    server.addEndlessPlaylist("/endless.m3u8");
    server.addEndlessIcyHeader("/icy");
    Certificates certificates;
    const CertificateFiles station =
        certificates.signedByAuthority("relay", "IP:127.0.0.1,DNS:localhost");
    const CertificateFiles self = certificates.selfSigned("self", "IP:127.0.0.1");
    ASSERT_TRUE(certificates.error().empty()) << certificates.error();
    // Both proxies put TLS in front of the same plain stream server. Channel 1 and channel 4
    // therefore differ only in the certificate.
    TlsProxy stationServer(station, server.port());
    TlsProxy selfServer(self, server.port());
    ASSERT_TRUE(stationServer.start()) << stationServer.error();
    ASSERT_TRUE(selfServer.start()) << selfServer.error();

    PlayerConfig config;
    // Seven channels: the programme over trusted https, then one channel for each way a server
    // might try to take the air.
    config.urls = {QString::fromStdString(stationServer.url("/programme.mp3")),
                   QString::fromStdString(server.url("/moved")),
                   QString::fromStdString(server.url("/list.m3u")),
                   QString::fromStdString(selfServer.url("/backup.mp3")),
                   QString::fromStdString(server.url("/foo")),
                   QString::fromStdString(server.url("/endless.m3u8")),
                   QString::fromStdString(server.url("/icy"))};
    config.httpPort = port;  // no credentials, on 127.0.0.1
    QString ini = PlayerIni(config);
    // TLSCAFile is placed in [Setting] by inserting it just before the [Channels] header, since
    // PlayerConfig has no field for it.
    ini.replace(QStringLiteral("[Channels]\n"),
                QStringLiteral("TLSCAFile=%1\n[Channels]\n")
                    .arg(QString::fromStdString(certificates.authority())));
    player.writeIni(ini);
    ASSERT_TRUE(player.start()) << player.output().toStdString();
    const auto page = [&] {
        return HttpExchange(static_cast<std::uint16_t>(port),
                            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            .value_or(std::string());
    };
    // Apostrophes show up as &#39; because the page escapes the error texts.
    const std::string ownError = "Code 101. Refused: the address leads to this player&#39;s own";
    const std::string certificateError =
        "Code 104. The server&#39;s certificate is not trusted or names another host";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string p = page();
            std::size_t refusals = 0;
            // Exactly two Code 101 refusals are expected, one for the redirect channel and one for
            // the playlist channel. Searching again from at + 1 counts each occurrence once.
            for (std::size_t at = p.find(ownError); at != std::string::npos;
                 at = p.find(ownError, at + 1)) {
                ++refusals;
            }
            return refusals == 2 && p.find(certificateError) != std::string::npos &&
                   p.find("Code 102. Refused: only http and https") != std::string::npos &&
                   p.find("Code 103. Refused: the playlist is too large") != std::string::npos &&
                   p.find("Code 105. Refused: the server&#39;s answer header") != std::string::npos;
        },
        20s))
        << page();
    ASSERT_TRUE(WaitForChange(player, 0.0, 440.0, 0.0, 10s)) << "the programme over https";
    std::this_thread::sleep_for(3s);  // the refused channels try again meanwhile
    const std::string after = page();
    // action="/Stop" on the page means the relay is playing. A stopped relay offers Play instead.
    EXPECT_NE(after.find("action=\"/Stop\""), std::string::npos) << "still playing";
    EXPECT_NE(after.find("<td>1</td></tr>"), std::string::npos) << "the programme on air";
    const auto heard = player.capture();
    ASSERT_TRUE(heard);
    EXPECT_NEAR(DominantFrequency(heard->channel(0, heard->seconds() - 0.5, heard->seconds()),
                                  heard->sampleRate),
                440.0, 15.0);
    // With no connection to /backup.mp3 recorded by the server, nothing got through the proxy with
    // the untrusted certificate.
    EXPECT_EQ(server.connections("/backup.mp3").size(), 0u)
        << "nothing reached the server behind the untrusted certificate";
    // What the endless documents cost the player, trying again and again.
    QFile status(QStringLiteral("/proc/%1/status").arg(player.pid()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray statusText = status.readAll();
    const qsizetype hwm = statusText.indexOf("VmHWM:");
    ASSERT_GE(hwm, 0);
    // VmHWM is the peak resident set since the process started, in kB. The number is the first
    // word in the 20 characters after the label.
    const long peakKb = statusText.mid(hwm + 6, 20).trimmed().split(' ').value(0).toLong();
    // Without the bounds, each try at the endless playlist grew it by gigabytes.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kPeakBoundKb = 1200 * 1024;  // the sanitizer's shadow and quarantine
#else
    constexpr long kPeakBoundKb = 400 * 1024;
#endif
    EXPECT_LT(peakKb, kPeakBoundKb) << "peak resident memory";
    RecordProperty("peak_rss_kb", static_cast<int>(peakKb));
    // Each entry in /proc/<pid>/fd links to what a descriptor has open. None may point at the
    // local file.
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/%1/fd").arg(player.pid())).entryInfoList(QDir::System)) {
        EXPECT_NE(fd.symLinkTarget().toStdString(), secret) << "the local file is open";
    }
    const QStringList log = ReadLogLines(player.folder());
    // filter counts log lines containing "Code 101.", so both refusals must also be in the log,
    // not only on the page.
    EXPECT_TRUE(log.filter(QStringLiteral("Code 101.")).size() >= 2)
        << log.join('\n').toStdString();
}

// Clients that send too much, too slowly, with other credentials or nothing
// at all are dropped without an answer, and the page is served meanwhile.
TEST_F(HttpE2e, HostileClientsDoNotKeepThePageFromTheNextClient) {
    PlayerConfig config;
    // This URL gives the channel nothing to play, so the test is about the page alone.
    config.urls = {QStringLiteral("http://127.0.0.1:9/none.mp3")};
    config.httpPort = port;
    config.httpUser = QStringLiteral("studio");
    config.httpPass = QStringLiteral("geheim");
    player.writeIni(PlayerIni(config));
    ASSERT_TRUE(player.start()) << player.output().toStdString();
    ASSERT_TRUE(pageShows("System time"));

    const auto p = static_cast<std::uint16_t>(port);
    const RawHttpClient slow(p);
    // The slow client's request head has no closing empty line. The player must drop it rather
    // than wait forever, which is checked at the end.
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    std::vector<std::unique_ptr<RawHttpClient>> idle;
    // A hundred connections that never send anything, kept open for the whole test.
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<RawHttpClient>(p));
    }
    // A 9000-byte header line is more than the player takes. An empty string means the connection
    // closed with no answer.
    EXPECT_EQ(HttpExchange(p, "GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n"),
              std::string());
    // Digest credentials are dropped the same way, without the 401 that a request with no
    // Authorization gets.
    EXPECT_EQ(
        HttpExchange(p, "GET / HTTP/1.1\r\nAuthorization: Digest username=\"studio\"\r\n\r\n"),
        std::string());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_NE(ask("GET", "/").find("System time"), std::string::npos);
    // Even with the slow and idle clients still connected, a proper request must be answered
    // within 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    // readAll must see the slow client's connection closed by the player within 15 s.
    EXPECT_TRUE(slow.readAll(15s)) << "the slow client is dropped";
    EXPECT_TRUE(player.running());
}

}  // namespace
}  // namespace qvm::test
