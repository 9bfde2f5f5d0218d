#pragma once

#include <QString>
#include <functional>

#include "http/ApiHandler.h"
#include "http/HttpMessage.h"
#include "http/PlayerRequests.h"
#include "http/ServerNames.h"
#include "http/StatusPage.h"
#include "http/StatusSnapshot.h"

namespace qvm {

// The one handler of every HTTP request: checks the credentials, and answers
// with the status page, a command's page or the invalid-parameter page, all
// framed alike; the metrics and the JSON API (ApiHandler) after the same
// checks. Runs on the HTTP threads, several at once; reads the player
// only through the published snapshot.
//
// Only a POST carries out a command; asked for otherwise (GET, HEAD), the
// command's page offers a button that posts it. A POST that a page of
// another site made the browser send is refused (403), and so is every
// request under a server name that is not this machine's while no
// credentials are set (a DNS-rebinding page).
class CommandHandler {
  public:
    // `events` (the event log's newest lines) may be null; it must outlive
    // this object.
    CommandHandler(const SnapshotBox& state, PlayerRequests requests, HttpText text,
                   QString fileVersion, const RecentEvents* events = nullptr);

    void IdHTTPServerCommandGet(HttpRequest& request, HttpResponse& response) const;
    // The address the server listens on, one of this machine's names. UI
    // thread, while the server does not run.
    void setListenAddress(const QString& address) { m_names.setListenAddress(address); }

    // The maker's home page, named in every page's type line and foot.
    static const QString kHomePage;

  private:
    void HTTPStop(QStringList& lines, bool act) const;
    void HTTPPlay(QStringList& lines, bool act) const;
    void HTTPPlayStation(QStringList& lines, const QByteArray& query, bool act) const;
    void HTTP404(QStringList& lines) const;
    void HTTPRefused(QStringList& lines, const QString& why) const;
    void HTTPOffer(QStringList& lines, const QString& target, const QString& caption) const;
    void HTTPBack(QStringList& lines, bool reload) const;
    QString text(const char* key, const char* def) const;

    const SnapshotBox& m_state;
    const PlayerRequests m_requests;
    const HttpText m_text;
    const QString m_fileVersion;
    ServerNames m_names;
    ApiHandler m_api;
};

// The query of a play command as a channel index: leading blanks, a sign,
// "$", "x" or "0x" for hexadecimal; the digits up to the first other
// character count, and the sign only when the whole text was a number.
int QueryNumber(const QByteArray& query);

// Whether a command comes from a page of another site: its Origin or Referer
// header names another host than its Host header.
bool ForeignOrigin(const HttpRequest& request);
// The same, or a Sec-Fetch-Site header that says the browser sends it for
// another site's page.
bool CrossSite(const HttpRequest& request);

}  // namespace qvm
