/*
 * Answers the machine-facing endpoints: Prometheus metrics, JSON status and events, and the stop
 * and play commands. Answer routes each request in a fixed order. A foreign host is refused first.
 * Then the three read-only documents are served to GET or HEAD, the commands are taken only by
 * POST that is not cross-site, and anything else gets a JSON 404. command reads the newest
 * snapshot and turns the path into a PlayerRequests call. It answers 202 when it asked the player
 * to act and 200 when nothing needed doing. events filters the kept events by the `since` and
 * `limit` parameters. Decimal checks every number strictly.
 */
#include "http/ApiHandler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <optional>

#include "base/RecentEvents.h"
#include "http/CommandHandler.h"
#include "http/MetricsText.h"
#include "http/ProcessFigures.h"
#include "http/StatusJson.h"

namespace qvm {

namespace {

// The path prefix of every API document and the prefix of the channel command. The text after the
// channel prefix is the channel number.
const QByteArray kApi = QByteArrayLiteral("/api/");
const QByteArray kPlayChannel = QByteArrayLiteral("/api/play/");

// Figures of a moment: no cache may keep them. And a stream's title inside
// them is never taken for a page: a browser shows the answer as the type it
// says, whatever it holds.
void NoStoreNoSniff(HttpResponse& response) {
    response.ExtraHeaders << QByteArrayLiteral("Cache-Control: no-store")
                          << QByteArrayLiteral("X-Content-Type-Options: nosniff");
}

void Json(HttpResponse& response, int code, const QJsonObject& body) {
    response.Code = code;
    response.ContentType = "application/json";
    response.ContentText = QJsonDocument(body).toJson(QJsonDocument::Compact);
    NoStoreNoSniff(response);
}

void Failure(HttpResponse& response, int code, const char* error, const QString& message) {
    QJsonObject body;
    body[QLatin1String("ok")] = false;
    body[QLatin1String("error")] = QLatin1String(error);
    body[QLatin1String("message")] = message;
    Json(response, code, body);
}

// A channel of 0 means the command named no channel, and the field is left out.
void Outcome(HttpResponse& response, bool acted, const char* result, int channel = 0) {
    QJsonObject body;
    body[QLatin1String("ok")] = true;
    body[QLatin1String("result")] = QLatin1String(result);
    if (channel > 0) {
        body[QLatin1String("channel")] = channel;
    }
    // Accepted: the player's next tick carries it out.
    Json(response, acted ? 202 : 200, body);
}

void WrongMethod(HttpResponse& response, const char* allowed) {
    Failure(response, 405, "method_not_allowed",
            QStringLiteral("Use %1 for this resource").arg(QLatin1String(allowed)));
    // A 405 answer names the methods that are allowed.
    response.ExtraHeaders << QByteArray("Allow: ") + allowed;
}

// A whole number of decimal digits only, within [0, limit]; none otherwise.
std::optional<quint64> Decimal(const QByteArray& text, quint64 limit) {
    // Nineteen nines is below 2^64, so the loop below cannot overflow. A sign, a space or a
    // fraction is rejected, while leading zeros are accepted: "007" gives 7.
    if (text.isEmpty() || text.size() > 19) {
        return std::nullopt;
    }
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<quint64>(c - '0');
    }
    return value <= limit ? std::optional<quint64>(value) : std::nullopt;
}

}  // namespace

ApiHandler::ApiHandler(const SnapshotBox& state, PlayerRequests requests,
                       const RecentEvents* events, QString version)
    : m_state(state),
      m_requests(std::move(requests)),
      m_events(events),
      m_version(std::move(version)) {}

bool ApiHandler::Serves(const QByteArray& document) {
    // "/api" matches exactly and "/api/..." by prefix, while "/apix" is not this handler's.
    return document == "/metrics" || document == "/api" || document.startsWith(kApi);
}

void ApiHandler::Answer(const HttpRequest& request, HttpResponse& response,
                        const PlayerSnapshot& state, bool foreignHost) const {
    // The check comes before any routing, so every document, reads included, is refused.
    if (foreignHost) {
        Failure(response, 403, "foreign_host",
                QStringLiteral("This player does not answer to that server name"));
        return;
    }
    const QByteArray& doc = request.Document;
    const bool read = request.Command == "GET" || request.Command == "HEAD";
    // These three documents only read, so GET or HEAD are the only methods accepted.
    if (doc == "/metrics" || doc == "/api/status" || doc == "/api/events") {
        if (!read) {
            WrongMethod(response, "GET, HEAD");
        } else if (doc == "/metrics") {
            response.Code = 200;
            response.ContentType = kMetricsContentType;
            response.ContentText = MetricsText(state, m_version, ReadProcessFigures());
            NoStoreNoSniff(response);
        } else if (doc == "/api/status") {
            Json(response, 200, StatusJson(state, m_version, ReadProcessFigures()));
        } else {
            events(request, response);
        }
        return;
    }
    // Any path under "/api/play/" goes to command, including an empty remainder, which command
    // answers with 400.
    if (doc == "/api/stop" || doc == "/api/play" || doc.startsWith(kPlayChannel)) {
        if (request.Command != "POST") {
            WrongMethod(response, "POST");
        } else if (CrossSite(request)) {
            // As the page's commands: a page of another site must not make
            // the operator's browser act with its remembered credentials.
            Failure(response, 403, "cross_site",
                    QStringLiteral("Commands are taken from this player's own page or from a "
                                   "script only"));
        } else {
            command(request, response, doc);
        }
        return;
    }
    // "/api" and "/api/" are served here but name no resource, so they also get this 404.
    Failure(response, 404, "not_found", QStringLiteral("No such resource; see docs/api.md"));
}

// Each command looks at the newest state: it may have changed since the
// request came in.
void ApiHandler::command(const HttpRequest&, HttpResponse& response, const QByteArray& what) const {
    // The snapshot is loaded again instead of using the one passed to Answer.
    const std::shared_ptr<const PlayerSnapshot> state = m_state.load();
    if (what == "/api/stop") {
        if (!state->playing) {
            Outcome(response, false, "already_stopped");
        } else {
            m_requests.stop();
            Outcome(response, true, "stopping");
        }
        return;
    }
    if (what == "/api/play") {
        if (state->playing) {
            Outcome(response, false, "already_playing");
        } else {
            m_requests.play();
            Outcome(response, true, "starting");
        }
        return;
    }
    const int count = static_cast<int>(state->channels.size());
    // The cap keeps the number within int before the cast. "/api/play/2" gives index 1.
    // "/api/play/0" parses but gets 404, and "/api/play/x" gets 400.
    const std::optional<quint64> n = Decimal(what.mid(kPlayChannel.size()), 1u << 20);
    if (!n) {
        Failure(response, 400, "bad_channel",
                QStringLiteral("The channel is a number from 1, as /api/play/2"));
        return;
    }
    if (*n < 1 || *n > static_cast<quint64>(count)) {
        Failure(response, 404, "no_such_channel",
                QStringLiteral("There are %1 channels").arg(count));
        return;
    }
    const int index = static_cast<int>(*n) - 1;
    const bool running =
        state->channels[static_cast<std::size_t>(index)].status != ChannelStatus::Stop;
    // It counts as already playing only when the channel is running and on air; a stopped channel
    // at the on-air index is started.
    if (running && index == state->onAirIndex) {
        Outcome(response, false, "already_playing", index + 1);
        return;
    }
    m_requests.channel(index);
    Outcome(response, true, running ? "switching" : "starting", index + 1);
}

void ApiHandler::events(const HttpRequest& request, HttpResponse& response) const {
    quint64 since = 0;
    // The defaults keep every kept event numbered above 0, up to the whole kept count.
    std::size_t limit = RecentEvents::kKept;
    for (const QByteArray& param : request.Params) {
        const qsizetype eq = param.indexOf('=');
        const QByteArray name = param.left(eq);
        // A parameter without '=' has an empty value, which fails Decimal. Unknown names are
        // ignored, and when a name repeats, the last one counts.
        const QByteArray value = eq >= 0 ? param.mid(eq + 1) : QByteArray();
        std::optional<quint64> number;
        if (name == "since") {
            number = Decimal(value, UINT64_MAX / 10);
            since = number.value_or(0);
        } else if (name == "limit") {
            number = Decimal(value, RecentEvents::kKept);
            limit = static_cast<std::size_t>(number.value_or(0));
        } else {
            continue;
        }
        // limit=0 parses but is refused, because the range starts at 1.
        if (!number || (name == "limit" && limit == 0)) {
            Failure(response, 400, "bad_parameter",
                    QStringLiteral("since is an event number; limit a number from 1 to %1")
                        .arg(RecentEvents::kKept));
            return;
        }
    }
    std::vector<RecentEvents::Event> list;
    if (m_events != nullptr) {
        // Every kept event is fetched, then filtered by number and cut to `limit`.
        list = m_events->newest(RecentEvents::kKept);
    }
    list.erase(std::remove_if(list.begin(), list.end(),
                              [since](const RecentEvents::Event& e) { return e.number <= since; }),
               list.end());
    if (list.size() > limit) {
        // The front is dropped, keeping the last `limit` entries. With events 6 to 10, since=7 and
        // limit=2, the answer holds 9 and 10.
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(limit));
    }
    Json(response, 200, EventsJson(list));
}

}  // namespace qvm
