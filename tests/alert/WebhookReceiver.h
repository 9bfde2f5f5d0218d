#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/HttpBits.h"

namespace qvm::test {

// What a webhook receiver does with the next requests.
struct ReceiverMode {
    enum class Kind {
        Answer,  // reads the request, answers `status` and closes
        Hang,    // reads the request and never answers; the client must give up
        Closed,  // nothing listens on the port: connections are refused
    };
    Kind kind = Kind::Answer;
    int status = 200;
    HeaderList headers;  // extra answer headers (Location, ...)
};

// One request as the receiver read it, with what it did about it.
struct ReceivedPost {
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
    int status = 0;  // the answer sent; 0: hung, or the body never came whole
    std::string header(std::string_view name) const { return FindHeader(headers, name); }
};

// A webhook receiver on 127.0.0.1 (a fixed port, so that it can close and
// listen again on it): one thread accepts, one serves each connection. The
// destructor ends every thread within milliseconds, hanging ones too.
class WebhookReceiver {
  public:
    WebhookReceiver();
    ~WebhookReceiver();
    WebhookReceiver(const WebhookReceiver&) = delete;
    WebhookReceiver& operator=(const WebhookReceiver&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path = "/hook") const;
    // Applies to requests read from now on; Closed also stops listening,
    // and leaving it listens again on the same port.
    void setMode(const ReceiverMode& mode);
    std::vector<ReceivedPost> posts() const;
    // The bodies answered 2xx, in the order they were answered.
    std::vector<std::string> acceptedBodies() const;
    // Waits until `done(posts())` holds; false after `timeout`.
    bool waitFor(const std::function<bool(const std::vector<ReceivedPost>&)>& done,
                 std::chrono::milliseconds timeout) const;

  private:
    void acceptLoop(int listenFd, int generation);
    void serve(int fd);

    int m_stopFd = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    ReceiverMode m_mode;                 // guarded
    std::vector<ReceivedPost> m_posts;   // guarded
    int m_listenFd = -1;                 // guarded; -1 while Closed
    int m_generation = 0;                // guarded: which accept loop is the current one
    std::vector<std::thread> m_threads;  // guarded
};

}  // namespace qvm::test
