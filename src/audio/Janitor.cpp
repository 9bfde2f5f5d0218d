#include "audio/Janitor.h"

#include <pthread.h>

namespace qvm::audio {

Janitor::~Janitor() {
    stop();
}

void Janitor::start(std::function<void()> freeEnded) {
    m_freeEnded = std::move(freeEnded);
    m_thread = std::thread([this] { run(); });
}

void Janitor::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Janitor::retire(std::shared_ptr<UrlStream> stream) {
    {
        std::lock_guard lock(m_mutex);
        m_retired.push_back(std::move(stream));
    }
    m_wake.notify_all();
}

void Janitor::joinRetired() {
    std::vector<std::shared_ptr<UrlStream>> retired;
    {
        std::lock_guard lock(m_mutex);
        retired.swap(m_retired);
    }
    for (auto& stream : retired) {
        stream->join();
    }
}

void Janitor::streamDrained() {
    if (!m_autoFreePending.exchange(true)) {
        // Once per stream that ends: taking the lock here means the janitor
        // is either before its check of the flag or already waiting, so
        // the notice cannot fall between the two.
        { std::lock_guard lock(m_mutex); }
        m_wake.notify_all();
    }
}

void Janitor::run() {
    pthread_setname_np(pthread_self(), "qvm-janitor");
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // Sleeps until there is work: an idle relay must not wake for nothing.
        m_wake.wait(lock,
                    [this] { return m_stop || !m_retired.empty() || m_autoFreePending.load(); });
        lock.unlock();
        if (m_autoFreePending.exchange(false)) {
            m_freeEnded();
        }
        joinRetired();
        lock.lock();
    }
}

}  // namespace qvm::audio
