/*
 * Serves the player's HTML pages and passes API paths to ApiHandler. IdHTTPServerCommandGet checks
 * the credentials in the newest snapshot and works out whether the Host names this machine. It
 * then routes API documents, or builds a page line by line from one Action chosen by the path and
 * query. A command acts only when it arrives as a POST that is neither from a foreign host nor
 * cross-site; a GET gets a button that posts to the same path. Authority and HostAuthority put
 * hosts into one spelling so that ForeignOrigin can compare Origin and Referer with Host, and
 * CrossSite also weighs Sec-Fetch-Site. Page texts come through m_text, with English defaults.
 */
#include "http/CommandHandler.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QUrl>

#include "base/Helpers.h"

namespace qvm {

namespace {

// Opens a centred message paragraph, which kEnd closes.
const QString kMessage = QStringLiteral("<p align=\"center\"><font size=\"+1\" color=\"#000080\">");
const QString kEnd = QStringLiteral("</font></p>");
// The default texts passed to m_text under the keys ForeignHost and ForeignSite.
const char* const kForeignHost = "Refused: this player does not answer to that server name";
const char* const kForeignSite =
    "Refused: commands are taken from this player's own page or from a script only";

// The host and port a URL names, in one spelling however they were written:
// names in ASCII (QUrl shows some in Unicode), IPv6 addresses in their short
// form and in brackets, as a Host header carries them.
QString Authority(const QUrl& u) {
    // An empty result matches no Host, so ForeignOrigin counts it as foreign.
    if (!u.isValid() || u.host().isEmpty()) {
        return {};
    }
    // Asks for the ASCII form of a Unicode host name.
    QString host = u.host(QUrl::EncodeUnicode);
    // A colon in the host means an IPv6 address. host() gives it without brackets, and the Host
    // header carries them.
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    return u.port() >= 0 ? host + QLatin1Char(':') + QString::number(u.port()) : host;
}

// A Host header's value read the same way; none unless it is a host and
// perhaps a port alone.
QString HostAuthority(const QByteArray& value) {
    // The header is read as the authority of a URL. "name/x", "a@name" or "name?q" give an empty
    // result.
    const QUrl u(QStringLiteral("http://") + QString::fromUtf8(value));
    if (!u.userInfo().isEmpty() || !u.path().isEmpty() || u.hasQuery() || u.hasFragment()) {
        return {};
    }
    return Authority(u);
}

}  // namespace

const QString CommandHandler::kHomePage = QStringLiteral("https://example.org/qv-mirelta/");

CommandHandler::CommandHandler(const SnapshotBox& state, PlayerRequests requests, HttpText text,
                               QString fileVersion, const RecentEvents* events)
    : m_state(state),
      m_requests(std::move(requests)),
      m_text(std::move(text)),
      m_fileVersion(std::move(fileVersion)),
      m_api(state, m_requests, events, m_fileVersion) {}

QString CommandHandler::text(const char* key, const char* def) const {
    return m_text(QLatin1String(key), QLatin1String(def));
}

// The parse is lenient: leading spaces, a sign, a '$', 'x' or '0x' hex prefix, then digits up to
// the first non-digit. "3" gives 3 and "$A" gives 10. "2abc" gives 2, but "-2abc" also gives 2,
// because the sign counts only when the whole text was digits. No digits gives 0.
int QueryNumber(const QByteArray& query) {
    qsizetype i = 0;
    while (i < query.size() && query[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < query.size() && (query[i] == '-' || query[i] == '+')) {
        negative = query[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < query.size() && (query[i] == '$' || query[i] == 'x' || query[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < query.size() && query[i] == '0' &&
               (query[i + 1] == 'x' || query[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    qint64 value = 0;
    bool digits = false;
    for (; i < query.size(); ++i) {
        const char c = query[i];
        const int digit = base == 16 ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) {
            break;
        }
        digits = true;
        // Beyond any channel number; held there rather than wrapping round.
        value = std::min<qint64>(value * base + digit, 0x7fffffff);
    }
    const bool whole = digits && i == query.size();
    return static_cast<int>(whole && negative ? -value : value);
}

bool ForeignOrigin(const HttpRequest& request) {
    // A missing or unreadable Host gives an empty host, and then any Origin or Referer counts as
    // foreign.
    const QString host = HostAuthority(request.header("Host").value_or(QByteArray()));
    for (const char* name : {"Origin", "Referer"}) {
        if (const auto value = request.header(name)) {
            const QString origin = Authority(QUrl(QString::fromUtf8(*value)));
            if (host.isEmpty() || origin.compare(host, Qt::CaseInsensitive) != 0) {
                return true;
            }
        }
    }
    return false;
}

bool CrossSite(const HttpRequest& request) {
    // Sent by every current browser, also where Origin and Referer are
    // withheld: "same-site" is another port or name of the same site.
    if (const auto site = request.header("Sec-Fetch-Site")) {
        const QByteArray value = site->trimmed().toLower();
        // "same-site" and "cross-site" are refused. Without the header, the decision rests on
        // Origin and Referer.
        if (value != "same-origin" && value != "none") {
            return true;
        }
    }
    return ForeignOrigin(request);
}

void CommandHandler::IdHTTPServerCommandGet(HttpRequest& request, HttpResponse& response) const {
    response.ContentType = "text/html; charset=utf-8";
    // One snapshot serves the whole request; the command helpers load it again before acting.
    const std::shared_ptr<const PlayerSnapshot> state = m_state.load();
    // The time of the newest snapshot: at most a tick old.
    if (state->localTime.isValid()) {
        response.Date = state->localTime;
    }

    bool ok = true;
    // Only the credentials that are set are checked. The user's SameSecret runs even when the
    // password already failed.
    if (!state->password.isEmpty()) {
        ok = SameSecret(request.Password, state->password.toUtf8());
    }
    if (!state->user.isEmpty()) {
        ok = SameSecret(request.UserName, state->user.toUtf8()) && ok;
    }
    if (!ok) {
        // A wrong credential gets the realm, a short text and a closed connection; no page is
        // built.
        response.AuthRealm = "QV Mirelta";
        response.ContentText = "unauthorized";
        response.CloseConnection = true;
        return;
    }
    // Without credentials, a page that a DNS-rebinding site loaded from us
    // under its own name could read and post like the station's own page.
    const std::optional<QByteArray> host = request.header("Host");
    // A host is foreign only when no credentials are set. A request without a Host header is never
    // foreign.
    const bool foreignHost = host && state->user.isEmpty() && state->password.isEmpty() &&
                             !m_names.isOwn(*host, state->hosts);
    // API documents get their own answers, with the same foreign-host decision.
    if (ApiHandler::Serves(request.Document)) {
        m_api.Answer(request, response, *state, foreignHost);
        return;
    }

    QStringList lines;
    lines << QStringLiteral("<!DOCTYPE HTML PUBLIC \"") + kHomePage + QStringLiteral("\">");
    lines << QStringLiteral("<html><head><title>QV Mirelta</title>");
    lines << QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"") +
                 QString::fromLatin1(response.ContentType) + QStringLiteral("\">");
    lines << QStringLiteral("</head><body BGCOLOR=\"#E0E8F0\" Text=\"#204060\">");
    lines << QStringLiteral("<div align=\"center\"><p align=\"center\"><b><font size=\"+2\">");
    lines << QStringLiteral("Quellmark Mirelta</font><BR><font>ver. ") + m_fileVersion +
                 QStringLiteral("</font></b></p><hr>");

    // A document that is not well-formed UTF-8 counts as empty.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // A document that does not decode becomes empty, which shows the status page.
    QString doc = utf8.decode(request.Document);
    if (utf8.hasError()) {
        doc.clear();
    }
    if (doc.startsWith(QLatin1Char('/'))) {
        doc.remove(0, 1);
    }
    enum class Action {
        Status,
        Stop,
        Play,
        PlayChannel,
        Invalid,
        RefusedHost,
        RefusedSite
    } action = Action::Invalid;
    if (doc.isEmpty()) {
        action = Action::Status;
    } else if (doc.toUpper() == QLatin1String("STOP") && request.Query.isEmpty() &&
               state->playing) {
        action = Action::Stop;
    } else if (doc.left(4).toUpper() == QLatin1String("PLAY")) {
        action = request.Query.isEmpty() ? Action::Play : Action::PlayChannel;
    }
    const bool command =
        action == Action::Stop || action == Action::Play || action == Action::PlayChannel;
    // Only a POST acts: a link, an image or a redirect that a page of
    // another site (or a stream server) points at a command is a GET, and
    // the browser would send the operator's remembered credentials along.
    const bool act = request.Command == "POST";
    // A foreign host overrides every action, status included. The cross-site check applies only to
    // commands sent by POST, because a GET only offers the button.
    if (foreignHost) {
        action = Action::RefusedHost;
    } else if (command && act && CrossSite(request)) {
        action = Action::RefusedSite;
    }
    switch (action) {
        case Action::Status:
            HTTPUnionInfo(lines, *state, m_text, state->localTime);
            break;
        case Action::Stop:
            HTTPStop(lines, act);
            break;
        case Action::Play:
            HTTPPlay(lines, act);
            break;
        case Action::PlayChannel:
            HTTPPlayStation(lines, request.Query, act);
            break;
        case Action::Invalid:
            HTTP404(lines);
            break;
        case Action::RefusedHost:
            response.Code = 403;
            HTTPRefused(lines, text("ForeignHost", kForeignHost));
            break;
        case Action::RefusedSite:
            response.Code = 403;
            HTTPRefused(lines, text("ForeignSite", kForeignSite));
            break;
    }
    lines << QStringLiteral("<hr><p align=\"right\">Home page: <a href=\"") + kHomePage +
                 QStringLiteral("\">") + kHomePage + QStringLiteral(" </a></p>");
    lines << QStringLiteral("</div></body></html>");
    // Lines are joined with CRLF, and the page ends with one.
    response.ContentText = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

// Each command looks at the player again: it may have changed since the
// action was chosen. Asked for without a POST, a command only offers its
// button.
void CommandHandler::HTTPStop(QStringList& lines, bool act) const {
    // Already stopped takes priority over acting, so a repeated POST does not send a second stop.
    if (!m_state.load()->playing) {
        lines << kMessage + text("AlreadyStopped", "Already stopped") + kEnd;
    } else if (act) {
        m_requests.stop();
        lines << kMessage + text("Stopped", "Stopped") + kEnd;
    } else {
        HTTPOffer(lines, QStringLiteral("/Stop"), text("Stop", "Stop"));
        return;
    }
    HTTPBack(lines, true);
}

void CommandHandler::HTTPPlay(QStringList& lines, bool act) const {
    if (m_state.load()->playing) {
        lines << kMessage + text("AlreadyPlay", "Already playing") + kEnd;
    } else if (act) {
        m_requests.play();
        lines << QStringLiteral("<p align=\"center\"><font size=\"+1\">") +
                     text("Started", "Started") + kEnd;
    } else {
        HTTPOffer(lines, QStringLiteral("/Play"), text("Play", "Play"));
        return;
    }
    HTTPBack(lines, true);
}

void CommandHandler::HTTPPlayStation(QStringList& lines, const QByteArray& query, bool act) const {
    // The query counts from 0: "Play?1" is the second channel, shown as #2.
    const int n = QueryNumber(query);
    const std::shared_ptr<const PlayerSnapshot> state = m_state.load();
    const int count = static_cast<int>(state->channels.size());
    // A negative number or one past the last channel is answered as inaccessible.
    if (n < 0 || n >= count) {
        lines << QStringLiteral("<p align=\"center\"><font size=\"+1\" color=\"#FF0000\">") +
                     text("Inaccessible", "Inaccessible") + kEnd;
    } else {
        const bool running =
            state->channels[static_cast<std::size_t>(n)].status != ChannelStatus::Stop;
        const QString what = (running ? text("SwitchStream", "Switch to stream #")
                                      : text("StartStream", "Start stream #")) +
                             QLatin1Char(' ') + QString::number(n + 1);
        // As in the API, a channel is already playing only when it is running and also on air.
        if (running && n == state->onAirIndex) {
            lines << kMessage + text("AlreadyPlay", "Already playing") + kEnd;
        } else if (act) {
            m_requests.channel(n);
            lines << QStringLiteral("<p align=\"center\"><font size=\"+1\">");
            lines << what;
            lines << QStringLiteral("</font></p>");
        } else {
            // The button posts the same zero-based number back, so the next request acts on that
            // channel.
            HTTPOffer(lines, QStringLiteral("/Play?") + QString::number(n), what);
            return;
        }
    }
    HTTPBack(lines, true);
}

void CommandHandler::HTTP404(QStringList& lines) const {
    lines << QStringLiteral("<p align=\"center\"><font size=\"+2\" color=\"#4040FF\"><b>") +
                 text("InvalParm", "Invalid parameter") + QStringLiteral("</b></font></p>");
    HTTPBack(lines, true);
}

void CommandHandler::HTTPRefused(QStringList& lines, const QString& why) const {
    lines << QStringLiteral("<p align=\"center\"><font size=\"+1\" color=\"#FF0000\">") +
                 HtmlEscape(why) + kEnd;
    HTTPBack(lines, false);
}

// The command's button, and the way back without the reload: the page waits
// for the click.
void CommandHandler::HTTPOffer(QStringList& lines, const QString& target,
                               const QString& caption) const {
    // The caption is escaped because it comes from the text table. The target is built only from
    // fixed text and a number.
    lines << QStringLiteral("<form method=\"post\" action=\"") + target +
                 QStringLiteral("\"><button type=\"submit\" style=\"width: 50%\">") +
                 HtmlEscape(caption) + QStringLiteral("</button></form>");
    HTTPBack(lines, false);
}

void CommandHandler::HTTPBack(QStringList& lines, bool reload) const {
    // The Back button posts to "/", whose empty document shows the status page.
    lines << QStringLiteral("<p></p><form name=\"Back\" method=\"post\" action=\"/\">");
    lines << QStringLiteral("<div align=\"center\"><input type=\"submit\" name=\"back\" value=\"") +
                 text("Back", "Back") + QStringLiteral("\"></div></form>");
    if (reload) {
        // The page returns to the status page by itself after one second.
        lines << QStringLiteral("<META HTTP-EQUIV=\"REFRESH\" content=\"1; URL=/\">");
    }
}

}  // namespace qvm
