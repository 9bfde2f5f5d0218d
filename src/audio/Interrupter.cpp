#include "audio/Interrupter.h"

#include <ctime>

namespace qvm::audio {

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

void Interrupter::arm(std::chrono::milliseconds fromNow) {
    m_deadlineNs.store(nowNs() +
                       std::chrono::duration_cast<std::chrono::nanoseconds>(fromNow).count());
}

void Interrupter::setCap(std::chrono::milliseconds fromNow) {
    m_capNs.store(fromNow.count() == 0
                      ? 0
                      : nowNs() +
                            std::chrono::duration_cast<std::chrono::nanoseconds>(fromNow).count());
}

void Interrupter::setFloodGuard(bool on) {
    m_floodGuard = on;
    m_rapidChecks = 0;
    m_lastCheckNs = 0;
    m_guardCpuNs = on ? threadCpuNs() : 0;
}

bool Interrupter::aborted() const {
    const std::atomic<bool>* abort = m_abort.load();
    return m_stop.load() || (abort != nullptr && abort->load());
}

void Interrupter::clearReason() {
    m_reason.store(static_cast<int>(refusal()));
}

void Interrupter::refuse(Reason why) {
    int none = 0;
    m_refusal.compare_exchange_strong(none, static_cast<int>(why));
    m_reason.store(m_refusal.load());
}

// FFmpeg polls before every read of a connection, and every 100 ms while a
// read waits. Polls that follow each other within a millisecond are reads
// that found data waiting: about two per 4 KiB of an HTTP header. A real
// server's header takes a handful of them, and a few milliseconds of CPU
// (a TLS handshake included).
bool Interrupter::flooded() {
    constexpr std::int64_t kRapidNs = 1000000;
    constexpr int kMaxRapidChecks = 512;
    constexpr std::int64_t kMaxHeaderCpuNs = 100000000;
    const std::int64_t now = nowNs();
    if (m_lastCheckNs != 0 && now - m_lastCheckNs < kRapidNs) {
        ++m_rapidChecks;
    }
    m_lastCheckNs = now;
    return m_rapidChecks > kMaxRapidChecks || threadCpuNs() - m_guardCpuNs > kMaxHeaderCpuNs;
}

int Interrupter::check(void* self) {
    auto* me = static_cast<Interrupter*>(self);
    if (me->m_refusal.load() != 0) {
        return 1;
    }
    if (me->aborted()) {
        me->m_reason.store(static_cast<int>(Reason::Abort));
        return 1;
    }
    const std::int64_t now = nowNs();
    const std::int64_t deadline = me->m_deadlineNs.load();
    const std::int64_t cap = me->m_capNs.load();
    if ((deadline != 0 && now > deadline) || (cap != 0 && now > cap)) {
        me->m_reason.store(static_cast<int>(Reason::Deadline));
        return 1;
    }
    if (me->m_floodGuard && me->flooded()) {
        me->refuse(Reason::Flood);
        return 1;
    }
    return 0;
}

}  // namespace qvm::audio
