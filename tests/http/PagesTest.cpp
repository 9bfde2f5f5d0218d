// The handler and the status page over snapshots of the player: which
// document does what, what each command asks of the player, the credentials,
// and the status page's rows, escaping and buttons.
#include <gtest/gtest.h>

#include <QHostInfo>
#include <QNetworkInterface>
#include <QStringList>
#include <QTimeZone>

#include "http/CommandHandler.h"
#include "http/StatusPage.h"

namespace qvm {
namespace {

ChannelSnapshot Channel(ChannelStatus status, const char* url) {
    ChannelSnapshot ch;
    ch.status = status;
    ch.url = QString::fromLatin1(url);
    return ch;
}

class Pages : public ::testing::Test {
  protected:
    Pages() {
        // Three channels: the first on air, the second playing unheard, the
        // third stopped.
        state.playing = true;
        state.onAirIndex = 0;
        state.nowTick = 10'000'000;
        state.localTime = QDateTime(QDate(2026, 12, 3), QTime(8, 5, 9), QTimeZone(3600));
        state.channels = {Channel(ChannelStatus::Play, "http://one/a.mp3"),
                          Channel(ChannelStatus::Play, "http://two/b.mp3"),
                          Channel(ChannelStatus::Stop, "http://three/c.mp3")};
    }

    struct Answer {
        QString page;
        QByteArray realm;
        QStringList asked;
        int code = 0;
    };
    Answer request(const QByteArray& target, const QList<QByteArray>& headers = {},
                   const QByteArray& user = {}, const QByteArray& password = {}) {
        box.publish(std::make_shared<const PlayerSnapshot>(state));
        asked.clear();
        HttpRequest r;
        r.Command = method;
        r.Headers = headers;
        r.UserName = user;
        r.Password = password;
        SplitTarget(r, target, {});
        HttpResponse response;
        handler.IdHTTPServerCommandGet(r, response);
        EXPECT_EQ(response.ContentType, "text/html; charset=utf-8");
        EXPECT_TRUE(response.Date.has_value());
        return {QString::fromUtf8(response.ContentText), response.AuthRealm, asked, response.Code};
    }

    // What a script or the status page's buttons send; a browser's link,
    // image or reload is a GET.
    QByteArray method = "POST";
    PlayerSnapshot state;
    SnapshotBox box;
    QStringList asked;
    CommandHandler handler{
        box,
        {[this] { asked << QStringLiteral("stop"); }, [this] { asked << QStringLiteral("play"); },
         [this](int i) { asked << QStringLiteral("channel %1").arg(i); }},
        [](const QString&, const QString& def) { return def; },
        QStringLiteral("1.2.3.4")};
};

TEST_F(Pages, DocumentsChooseTheAction) {
    const struct {
        QByteArray target;
        bool playing;
        const char* shows;
        const char* asks;  // what the player is asked, or ""
    } cases[] = {
        {"/", true, "System time", ""},
        {"", true, "System time", ""},
        {"//", true, "Invalid parameter", ""},
        {"/%E9", true, "System time", ""},  // not UTF-8: the empty document
        {"/STOP", true, "Stopped", "stop"},
        {"/stop", true, "Stopped", "stop"},
        {"/Stop", true, "Stopped", "stop"},
        {"/stop", false, "Invalid parameter", ""},
        {"/Stop?now", true, "Invalid parameter", ""},
        {"/playlist", false, "Started", "play"},
        {"/Play", true, "Already playing", ""},
        {"/Play?2", true, "Start stream # 3", "channel 2"},
        {"/Play?2x", true, "Start stream # 3", "channel 2"},
        {"/Play?$2", true, "Start stream # 3", "channel 2"},
        {"/Play?1", true, "Switch to stream # 2", "channel 1"},
        {"/Play?0x1", true, "Switch to stream # 2", "channel 1"},
        {"/Play?abc", true, "Already playing", ""},  // the first channel, on air
        {"/Play?7", true, "Inaccessible", ""},
        {"/Play?-1", true, "Inaccessible", ""},
        {"/Pause", true, "Invalid parameter", ""},
    };
    for (const auto& c : cases) {
        state.playing = c.playing;
        const Answer a = request(c.target);
        EXPECT_TRUE(a.page.contains(QLatin1String(c.shows))) << c.target.constData();
        EXPECT_EQ(a.asked.join(QLatin1Char(',')), QLatin1String(c.asks)) << c.target.constData();
    }
    // A stopped channel on the on-air index is started, not "already playing".
    state.channels[1].status = ChannelStatus::Stop;
    state.onAirIndex = 1;
    EXPECT_TRUE(request("/Play?1").page.contains(QLatin1String("Start stream # 2")));
}

TEST_F(Pages, EveryPageIsFramedAlike) {
    const QString page = request("/Stop").page;
    EXPECT_TRUE(page.startsWith(
        QStringLiteral("<!DOCTYPE HTML PUBLIC \"https://example.org/qv-mirelta/\">\r\n"
                       "<html><head><title>QV Mirelta</title>\r\n"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                       "</head><body BGCOLOR=\"#E0E8F0\" Text=\"#204060\">\r\n"
                       "<div align=\"center\"><p align=\"center\"><b><font size=\"+2\">\r\n"
                       "Quellmark Mirelta</font><BR><font>ver. 1.2.3.4</font></b></p><hr>\r\n")))
        << page.toStdString();
    EXPECT_TRUE(page.endsWith(QStringLiteral(
        "<p align=\"center\"><font size=\"+1\" color=\"#000080\">Stopped</font></p>\r\n"
        "<p></p><form name=\"Back\" method=\"post\" action=\"/\">\r\n"
        "<div align=\"center\"><input type=\"submit\" name=\"back\" "
        "value=\"Back\"></div></form>\r\n"
        "<META HTTP-EQUIV=\"REFRESH\" content=\"1; URL=/\">\r\n"
        "<hr><p align=\"right\">Home page: <a href=\"https://example.org/qv-mirelta/\">"
        "https://example.org/qv-mirelta/ </a></p>\r\n"
        "</div></body></html>\r\n")))
        << page.toStdString();
}

TEST_F(Pages, CredentialsAreCheckedExactly) {
    const struct {
        const char* user;      // setting
        const char* password;  // setting
        QByteArray givenUser;
        QByteArray givenPassword;
        bool accepted;
    } cases[] = {
        {"", "", "", "", true},
        {"", "", "anyone", "anything", true},
        {"", "geheim", "whoever", "geheim", true},
        {"", "geheim", "", "Geheim", false},  // letter case counts
        {"studio", "geheim", "studio", "geheim", true},
        {"studio", "geheim", "Studio", "geheim", false},
        {"studio", "", "studio", "", true},
        {"studio", "", "", "", false},
        {"", "pässwort", "", "pässwort", true},  // UTF-8 both sides
    };
    for (const auto& c : cases) {
        state.user = QString::fromUtf8(c.user);
        state.password = QString::fromUtf8(c.password);
        const Answer a = request("/Stop", {}, c.givenUser, c.givenPassword);
        EXPECT_EQ(a.realm.isEmpty(), c.accepted) << c.user << "/" << c.password;
        EXPECT_EQ(a.asked.isEmpty(), !c.accepted) << "a refused request asks nothing";
        if (!c.accepted) {
            EXPECT_EQ(a.realm, "QV Mirelta");
            EXPECT_EQ(a.page, QStringLiteral("unauthorized"));
        }
    }
}

// A page of another site must not make the operator's browser stop the
// station; scripts without those headers and the operator's own pages work,
// whichever way the address is written.
TEST_F(Pages, CommandsFromAnotherSiteAreRefused) {
    // Names the station gave its page (without credentials, the machine's
    // own names are the only others).
    state.hosts = {QStringLiteral("studio.local"), QStringLiteral("xn--bcher-kva.de")};
    const QByteArray host = "Host: studio.local:8090";
    const QByteArray ipv6 = "Host: [::1]:8090";
    const QByteArray idn = "Host: xn--bcher-kva.de:8090";
    const struct {
        QList<QByteArray> headers;
        bool obeyed;
    } cases[] = {
        {{}, true},
        {{host}, true},
        {{host, "Origin: http://studio.local:8090"}, true},
        {{host, "Referer: http://STUDIO.local:8090/"}, true},
        {{host, "Origin: http://evil.example"}, false},
        {{host, "Origin: null"}, false},
        {{host, "Referer: http://evil.example/studio.local:8090"}, false},
        {{host, "Origin: http://studio.local:8091"}, false},
        {{"Origin: http://studio.local:8090"}, false},  // no Host to compare with
        {{ipv6, "Origin: http://[::1]:8090"}, true},
        {{ipv6, "Referer: http://[::1]:8090/Play"}, true},
        {{ipv6, "Origin: http://[::2]:8090"}, false},
        {{"Host: [0:0::1]:8090", "Origin: http://[::1]:8090"}, true},
        {{idn, "Origin: http://xn--bcher-kva.de:8090"}, true},
        {{idn,
          "Origin: http://b\xc3\xbc"
          "cher.de:8090"},
         true},
        {{idn, "Origin: http://buecher.de:8090"}, false},
        {{"Host: studio.local:8090/x", "Origin: http://studio.local:8090"}, false},
        {{"Host: user@studio.local:8090", "Origin: http://studio.local:8090"}, false},
        // Browsers say whose page sends the request even where Origin and
        // Referer are withheld (a no-referrer link, an image).
        {{host, "Sec-Fetch-Site: same-origin", "Origin: http://studio.local:8090"}, true},
        {{host, "Sec-Fetch-Site: none"}, true},  // typed into the address bar
        {{host, "Sec-Fetch-Site: cross-site"}, false},
        {{host, "Sec-Fetch-Site: same-site"}, false},  // another port of this machine
        {{host, "Sec-Fetch-Site: Cross-Site", "Origin: http://studio.local:8090"}, false},
    };
    for (const auto& c : cases) {
        const Answer a = request("/Stop", c.headers);
        EXPECT_EQ(a.asked.isEmpty(), !c.obeyed) << c.headers.join(" | ").constData();
        EXPECT_EQ(a.code, c.obeyed ? 200 : 403) << c.headers.join(" | ").constData();
        EXPECT_EQ(a.page.contains(QLatin1String("Refused")), !c.obeyed);
    }
    // The status page itself is no command.
    EXPECT_TRUE(request("/", {host, "Origin: http://evil.example"})
                    .page.contains(QLatin1String("System time")));
}

// Whatever a browser fetches by itself (a link, an image, a redirect, a
// reload) is a GET or HEAD: it offers the command's button and changes
// nothing; the button posts the command.
TEST_F(Pages, OnlyAPostCarriesOutACommand) {
    const struct {
        QByteArray target;
        bool playing;
        const char* offers;  // the button's form, or "" for a page without one
        const char* shows;
    } cases[] = {
        {"/Stop", true,
         "<form method=\"post\" action=\"/Stop\"><button type=\"submit\" "
         "style=\"width: 50%\">Stop</button></form>",
         ""},
        {"/Play", false, "<form method=\"post\" action=\"/Play\">", "Play</button>"},
        {"/playlist", false, "<form method=\"post\" action=\"/Play\">", "Play</button>"},
        {"/Play?1", true, "<form method=\"post\" action=\"/Play?1\">",
         "Switch to stream # 2</button>"},
        {"/Play?$2", true, "<form method=\"post\" action=\"/Play?2\">",
         "Start stream # 3</button>"},
        {"/Play?0", true, "", "Already playing"},
        {"/Play?9", true, "", "Inaccessible"},
        {"/Play", true, "", "Already playing"},
    };
    for (const QByteArray& verb : {QByteArray("GET"), QByteArray("HEAD")}) {
        method = verb;
        for (const auto& c : cases) {
            state.playing = c.playing;
            const Answer a = request(c.target);
            const QString what = QString::fromLatin1(verb + ' ' + c.target);
            EXPECT_TRUE(a.asked.isEmpty()) << what.toStdString();
            EXPECT_EQ(a.code, 200) << what.toStdString();
            EXPECT_TRUE(a.page.contains(QLatin1String(c.offers))) << what.toStdString();
            EXPECT_TRUE(a.page.contains(QLatin1String(c.shows))) << what.toStdString();
            // The page waits for the click; a command that cannot be given
            // goes back as before.
            EXPECT_EQ(a.page.contains(QLatin1String("REFRESH")), *c.offers == '\0')
                << what.toStdString();
        }
    }
    method = "POST";
    state.playing = true;
    EXPECT_EQ(request("/Play?1").asked, QStringList{QStringLiteral("channel 1")});
    EXPECT_EQ(request("/Stop").asked, QStringList{QStringLiteral("stop")});
}

// Without credentials, a page under a name that is not this machine's (what
// a DNS-rebinding site makes of us) is refused, pages and commands alike;
// the station names the others its page is reached by.
TEST_F(Pages, ForeignServerNamesAreRefusedWithoutCredentials) {
    QString lan;  // an address of this machine's interfaces, where it has one
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) {
            lan = a.toString();
        }
    }
    const QString name = QHostInfo::localHostName();
    state.hosts = AllowedHostNames(QStringLiteral("radio.example.org, studio-proxy:443"));
    const struct {
        QString host;
        bool served;
    } cases[] = {
        {QStringLiteral("127.0.0.1:8090"), true},
        {QStringLiteral("127.1.2.3"), true},
        {QStringLiteral("[::1]:8090"), true},
        {QStringLiteral("localhost:8090"), true},
        {QStringLiteral("LocalHost"), true},
        {QStringLiteral("studio.localhost:8090"), true},
        {name + QStringLiteral(":8090"), true},
        {name.toUpper() + QStringLiteral(".local:8090"), true},
        {QStringLiteral("Radio.Example.org"), true},
        {QStringLiteral("studio-proxy"), true},
        {QStringLiteral("rebind.attacker.example:8090"), false},
        {QStringLiteral("radio.example.org.attacker.example"), false},
        {QStringLiteral("203.0.113.7:8090"), false},
        {QStringLiteral("localhost.attacker.example"), false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        for (const QByteArray& target : {QByteArray("/"), QByteArray("/Stop")}) {
            const Answer a = request(target, {"Host: " + c.host.toUtf8()});
            EXPECT_EQ(a.code, c.served ? 200 : 403)
                << c.host.toStdString() << " " << target.constData();
            EXPECT_EQ(a.asked.isEmpty(), !c.served || target == "/") << c.host.toStdString();
            EXPECT_EQ(a.page.contains(QLatin1String("System time")), c.served && target == "/");
        }
    }
    if (!lan.isEmpty()) {
        EXPECT_EQ(request("/", {"Host: " + lan.toUtf8() + ":8090"}).code, 200) << lan.toStdString();
    }
    // Without a Host header: no browser, nothing to rebind.
    EXPECT_EQ(request("/Stop").asked, QStringList{QStringLiteral("stop")});
    // With credentials the name is the station's business: a rebinding page
    // cannot have them.
    state.password = QStringLiteral("geheim");
    const Answer proxied = request("/Stop", {"Host: relay.example.net"}, {}, "geheim");
    EXPECT_EQ(proxied.code, 200);
    EXPECT_EQ(proxied.asked, QStringList{QStringLiteral("stop")});
}

TEST_F(Pages, StatusPageWhilePlaying) {
    ChannelSnapshot& air = state.channels[0];
    air.stationName = QStringLiteral("Radio & Co");
    air.bitrateText = QStringLiteral("128 kbps");
    air.title = QStringLiteral("Song <script>alert(1)</script>");
    air.infoLine = QStringLiteral("MP3 <128>");
    air.playStart = state.nowTick - 3'725'000;
    state.channels[1].silent = true;
    state.channels[2] = Channel(ChannelStatus::Error, "http://dj:secret@three/c.mp3");
    state.channels[2].message = QStringLiteral("Code 2. <b>gone</b>");
    state.channels.push_back(Channel(ChannelStatus::Connect, "http://four@"));
    state.channels.back().message = QStringLiteral("connecting");
    state.restoreFloor = 1;
    state.refresh = 5;
    const QString page = request("/").page;
    for (const char* piece : {
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one piece, split to fit
             "<META HTTP-EQUIV=\"REFRESH\" content=\"5; URL=/\">\r\n<table width=\"100%\"  "
             "border=\"0\">",
             "<td width=\"50%\">08:05:09 03.12.26</td></tr>",
             "<td>1 (Manual 2)</td></tr>",
             "<td>Radio &amp; Co</td></tr>",
             "<td>Song &lt;script&gt;alert(1)&lt;/script&gt;</td></tr>",
             "<div align=\"Center\">01:02:05</div>",
             "<div align=\"Center\">MP3 &lt;128&gt;</div>",
             "action=\"/Stop\"><button type=\"submit\" style=\"width: 50%\">Stop</button>",
             "<td bgcolor=\"#FFFF40\"><div align=\"center\">Silence</div></td>",
             "<input type=\"submit\" name=\"Play1\" value=\"Switch\">",
             "<td>&nbsp<b>http://three/c.mp3</b></td>",
             "<td bgcolor=\"#FFC040\"><div align=\"center\">ERROR</div></td>",
             "<td bgcolor=\"#FFC040\">&nbspCode 2. &lt;b&gt;gone&lt;/b&gt;</td>",
             "<td>&nbsp<b>http://</b></td>\r\n<td>&nbsp</td>",  // connecting: empty status
             "<td bgcolor=\"#FFC040\">&nbspconnecting</td>",
         }) {
        EXPECT_TRUE(page.contains(QString::fromUtf8(piece))) << piece;
    }
    EXPECT_FALSE(page.contains(QLatin1String("<script>")));
    EXPECT_FALSE(page.contains(QLatin1String("name=\"Play0\"")))
        << "the channel on air has no button";
}

TEST_F(Pages, StatusPageWhileStoppedAndWithoutChannels) {
    state.playing = false;
    state.channels[0].title = QStringLiteral("kept from the page");
    const QString stopped = request("/").page;
    EXPECT_FALSE(stopped.contains(QLatin1String("Play stream")));
    EXPECT_FALSE(stopped.contains(QLatin1String("REFRESH"))) << "HTTPRefresh 0";
    EXPECT_TRUE(
        stopped.contains(QLatin1String("<form method=\"post\" action=\"/Play\"><button "
                                       "type=\"submit\" style=\"width: 50%\">Play")));
    EXPECT_FALSE(stopped.contains(QLatin1String("<form name=\"Play")));
    EXPECT_FALSE(stopped.contains(QLatin1String("kept from the page")));
    EXPECT_EQ(stopped.count(QLatin1String("<td>&nbsp</td>\r\n<td>&nbsp</td>\r\n</tr>")), 3)
        << "every row's manage and message cells are empty";

    state.channels.clear();
    const QString empty = request("/").page;
    EXPECT_FALSE(empty.contains(QLatin1String("Streams information")));
    EXPECT_TRUE(empty.contains(QLatin1String("</table>\r\n<hr><p align=\"right\">")));
}

TEST(HttpQuery, NumbersAsThePlayCommandReadsThem) {
    const struct {
        QByteArray query;
        int value;
    } cases[] = {{"2", 2},     {"  3", 3},  {"+4", 4},    {"-1", -1},  {"-1x", 1},
                 {"abc", 0},   {"", 0},     {"2x", 2},    {"$1f", 31}, {"x10", 16},
                 {"0x10", 16}, {"0X1G", 1}, {"-$a", -10}, {"07", 7},   {"99999999999", 0x7fffffff}};
    for (const auto& c : cases) {
        EXPECT_EQ(QueryNumber(c.query), c.value) << c.query.constData();
    }
}

TEST(HttpStatus, AddressesWithoutTheirCredentials) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"http://dj:pw@host/a", "<b>http://host/a</b>"},
        {"http://host/a", "http://host/a"},
        {"dj@host/a", "<b>host/a</b>"},
        {"user@x//host/a", "user@x//host/a"},  // the only "@" before the "//"
        // A password with "@" in it is not shown in part; an "@" after the
        // host is no user information.
        {"http://u:p@ss@host/", "<b>http://host/</b>"},
        {"http://u:p@ss@host", "<b>http://host</b>"},
        {"http://host/a@b?c=@d", "http://host/a@b?c=@d"},
        {"http://u:p@host/a@b", "<b>http://host/a@b</b>"},
        {"http://u:p@host?x@y", "<b>http://host?x@y</b>"},
        {"http://h/<x>", "http://h/&lt;x&gt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetNoUserURL(QString::fromLatin1(c.url)), QString::fromLatin1(c.shown)) << c.url;
    }
}

}  // namespace
}  // namespace qvm
