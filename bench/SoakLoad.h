#pragma once

#include <QProcess>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a station's surroundings do to a player that runs for months, for the
// soak: browsers on its status page (wrk, paced), clients that send their
// request a byte at a time or far too big, and two studio programs on its
// link, one of which stops answering now and then.
namespace qvm::soak {

struct LoadOptions {
    std::uint16_t httpPort = 0;
    QString studioProgram;  // qvm-studio
    QString runtimeDir;     // the player's XDG_RUNTIME_DIR (its studio link lives there)
    QString work;           // where outputs go
    double seconds = 0;     // how long the load runs from start()
};

class SoakLoad {
  public:
    explicit SoakLoad(LoadOptions options);
    ~SoakLoad();
    SoakLoad(const SoakLoad&) = delete;
    SoakLoad& operator=(const SoakLoad&) = delete;

    // Starts the status-page load and the hostile clients; false (and why)
    // when wrk cannot be started.
    bool start(std::string* error);
    // Starts the studio programs, once the player's link is up.
    void startPeers();
    // Called every tenth of a second with the soak's time: stops and resumes
    // the second studio program on its schedule.
    void poll(double now);
    // Ends everything and describes it, as lines of a Markdown list.
    std::string finish();
    // Every hostile request was answered or closed in time and every tool
    // ran to its end; meaningful after finish().
    bool healthy() const { return m_healthy; }

  private:
    void slowClient();
    void oversizedClient();

    const LoadOptions m_options;
    QProcess m_wrk;
    std::vector<std::unique_ptr<QProcess>> m_peers;
    double m_peersStarted = -1;
    bool m_peerStopped = false;
    int m_peerStops = 0;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;  // guards the counts below
    int m_slowConnections = 0;
    int m_slowClosedByServer = 0;
    double m_slowLongestHeld = 0;
    int m_oversized = 0;
    int m_oversizedRefused = 0;  // a 4xx answer
    int m_oversizedClosed = 0;   // closed without an answer
    int m_oversizedHung = 0;     // neither within the time-out
    std::string m_oversizedOther;
    bool m_healthy = false;
};

}  // namespace qvm::soak
