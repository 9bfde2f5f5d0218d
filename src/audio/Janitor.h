#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/UrlStream.h"

namespace qvm::audio {

// The engine's janitor thread: joins the readers of freed streams, and frees
// streams that ended and played out (auto-free), off the callers' threads, so
// that no caller waits for the network.
//
// Its lock comes last in the engine's lock order, and is never held while it
// calls out.
class Janitor {
  public:
    Janitor() = default;
    ~Janitor();
    Janitor(const Janitor&) = delete;
    Janitor& operator=(const Janitor&) = delete;

    // Starts the thread; `freeEnded` runs on it after a stream has played
    // out, with none of the janitor's locks held.
    void start(std::function<void()> freeEnded);
    // Ends the thread and waits for it; the retired streams it has not
    // joined yet stay for joinRetired().
    void stop();

    // A freed stream whose reader has been asked to stop.
    void retire(std::shared_ptr<UrlStream> stream);
    // Joins the readers of the retired streams on the calling thread.
    void joinRetired();
    // Runs on the mixer thread: a stream has played out.
    void streamDrained();

  private:
    void run();

    std::function<void()> m_freeEnded;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<UrlStream>> m_retired;  // m_mutex
    bool m_stop = false;                                // m_mutex
    std::atomic<bool> m_autoFreePending{false};
    std::thread m_thread;
};

}  // namespace qvm::audio
