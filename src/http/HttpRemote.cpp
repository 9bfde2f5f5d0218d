/*
 * Connects the player to the HTTP server. It builds the request handler over the snapshot box
 * m_state and over stop, play and channel callbacks into the player, then gives the server a
 * callback into that handler. Request threads read the player only through the published snapshot.
 * Activate publishes a snapshot before listening, so the first request sees current state. Publish
 * refreshes the snapshot, but only while the server runs.
 */
#include "http/HttpRemote.h"

#include "core/Player.h"
#include "lang/Language.h"

namespace qvm {

HttpRemote::HttpRemote(Player& player, const TLanguage& language, const QString& fileVersion)
    : m_player(player),
      m_handler(
          m_state,
          PlayerRequests{[&player] { player.RequestStop(); }, [&player] { player.RequestPlay(); },
                         [&player](int index) { player.RequestChannel(index); }},
          [&language](const QString& key, const QString& def) {
              // Page texts are looked up in the language's HTTP group, with the handler's default
              // passed along.
              return language.GetGroupText(QStringLiteral("HTTP"), key, def);
          },
          fileVersion, &player.eventLog().recent()),
      m_server(
          [this](HttpRequest& request, HttpResponse& response) {
              m_handler.IdHTTPServerCommandGet(request, response);
          },
          QByteArrayLiteral("Quellmark")) {}

HttpRemote::~HttpRemote() {
    // Deactivate joins the server's threads, so no request still runs when the handler and
    // snapshot box are destroyed after this body.
    m_server.Deactivate();
}

bool HttpRemote::Activate(int port, const QString& address) {
    m_state.publish(TakeSnapshot(m_player));
    m_handler.setListenAddress(address);
    QString error;
    // A port outside 1 to 65535 is refused before the cast to quint16 could wrap it; 70000 would
    // become 4464. Port 0 is refused as well.
    if (port <= 0 || port > 65535 ||
        !m_server.Activate(address, static_cast<quint16>(port), &error)) {
        const QString line = QStringLiteral("HTTP server: cannot listen on %1port %2: %3")
                                 .arg(address.isEmpty() ? QString() : address + QLatin1Char(' '))
                                 .arg(port)
                                 .arg(error.isEmpty() ? QStringLiteral("invalid port") : error);
        // The event log's lines go to standard error as well.
        m_player.LogEvent(line);
        return false;
    }
    return true;
}

void HttpRemote::Deactivate() {
    m_server.Deactivate();
}

void HttpRemote::Publish() {
    if (m_server.Active()) {
        m_state.publish(TakeSnapshot(m_player));
    }
}

}  // namespace qvm
