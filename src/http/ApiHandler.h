#pragma once

#include <QByteArray>
#include <QString>

#include "http/HttpMessage.h"
#include "http/PlayerRequests.h"
#include "http/StatusSnapshot.h"

namespace qvm {

class RecentEvents;

// The player for scripts, automation systems and Prometheus, beside the
// pages: GET /metrics (Prometheus's text format), GET /api/status and
// /api/events (JSON), and the commands as POST /api/stop, /api/play and
// /api/play/N (N from 1), answered in JSON. Runs on the HTTP threads, several
// at once; reads the player only through the published snapshot, the
// recent events and the process's own figures, so an answer never waits on
// the UI thread.
class ApiHandler {
  public:
    // `events` may be null (no events kept); it must outlive this object.
    ApiHandler(const SnapshotBox& state, PlayerRequests requests, const RecentEvents* events,
               QString version);

    // Whether a request for `document` (the decoded path) is this handler's.
    static bool Serves(const QByteArray& document);
    // Answers it. The credentials have been checked; `foreignHost`: the
    // request named a server that is not this machine's while no
    // credentials are set (refused, as the pages refuse it).
    void Answer(const HttpRequest& request, HttpResponse& response, const PlayerSnapshot& state,
                bool foreignHost) const;

  private:
    void command(const HttpRequest& request, HttpResponse& response, const QByteArray& what) const;
    void events(const HttpRequest& request, HttpResponse& response) const;

    const SnapshotBox& m_state;
    const PlayerRequests m_requests;
    const RecentEvents* const m_events;
    const QString m_version;
};

}  // namespace qvm
