#include "audio/Resolver.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "audio/Interrupter.h"

namespace qvm::audio {

namespace {

thread_local Interrupter* t_guard = nullptr;

LookupFn SystemGetaddrinfo() {
    // The next definition after ours: libc's, or a sanitizer's interceptor in
    // front of it.
    static const auto next = reinterpret_cast<LookupFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

std::atomic<LookupFn> g_lookup{nullptr};

LookupFn CurrentLookup() {
    const LookupFn lookup = g_lookup.load(std::memory_order_acquire);
    return lookup != nullptr ? lookup : SystemGetaddrinfo();
}

// One lookup handed to a helper thread. Shared by the two threads; the side
// that finishes last frees it, and the helper frees the result when nobody
// waits for it any more.
struct Job {
    std::optional<std::string> node;
    std::optional<std::string> service;
    addrinfo hints{};
    bool hasHints = false;
    LookupFn lookup = nullptr;

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;       // mutex
    bool abandoned = false;      // mutex
    int rc = EAI_SYSTEM;         // mutex
    addrinfo* result = nullptr;  // mutex
};

constexpr auto kPoll = std::chrono::milliseconds(10);

int GuardedLookup(Interrupter& irq, const char* node, const char* service, const addrinfo* hints,
                  addrinfo** res) {
    // A lookup starts a connection: a new step of the open or the read.
    irq.armStep();
    auto job = std::make_shared<Job>();
    if (node != nullptr) {
        job->node = node;
    }
    if (service != nullptr) {
        job->service = service;
    }
    if (hints != nullptr) {
        job->hints.ai_flags = hints->ai_flags;
        job->hints.ai_family = hints->ai_family;
        job->hints.ai_socktype = hints->ai_socktype;
        job->hints.ai_protocol = hints->ai_protocol;
        job->hasHints = true;
    }
    job->lookup = CurrentLookup();
    try {
        std::thread([job] {
            addrinfo* result = nullptr;
            const int rc = job->lookup(job->node ? job->node->c_str() : nullptr,
                                       job->service ? job->service->c_str() : nullptr,
                                       job->hasHints ? &job->hints : nullptr, &result);
            std::lock_guard lock(job->mutex);
            if (job->abandoned) {
                if (rc == 0 && result != nullptr) {
                    freeaddrinfo(result);
                }
            } else {
                job->rc = rc;
                job->result = result;
            }
            job->finished = true;
            job->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: resolve here, as FFmpeg would have.
        return job->lookup(node, service, hints, res);
    }
    std::unique_lock lock(job->mutex);
    while (!job->finished) {
        job->done.wait_for(lock, kPoll);
        if (!job->finished && Interrupter::check(&irq) != 0) {
            job->abandoned = true;
            return EAI_AGAIN;
        }
    }
    *res = job->result;
    return job->rc;
}

// An address as 16 bytes of IPv6 (IPv4 mapped), and its port; false for
// other families.
bool Ip6Of(const sockaddr* sa, in6_addr& out, std::uint16_t* port) {
    if (sa == nullptr) {
        return false;
    }
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        out = in6_addr{};
        out.s6_addr[10] = 0xff;
        out.s6_addr[11] = 0xff;
        std::memcpy(&out.s6_addr[12], &in->sin_addr, 4);
        if (port != nullptr) {
            *port = ntohs(in->sin_port);
        }
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        out = in6->sin6_addr;
        if (port != nullptr) {
            *port = ntohs(in6->sin6_port);
        }
        return true;
    }
    return false;
}

bool Unspecified(const in6_addr& a) {
    static const in6_addr kAny4 = [] {
        in6_addr any{};
        any.s6_addr[10] = 0xff;
        any.s6_addr[11] = 0xff;
        return any;
    }();
    return IN6_IS_ADDR_UNSPECIFIED(&a) || std::memcmp(&a, &kAny4, sizeof a) == 0;
}

bool Loopback(const in6_addr& a) {
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

bool SameAddress(const in6_addr& a, const in6_addr& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether `a` is one of this machine's addresses: a connection to it stays
// here.
bool Local(const in6_addr& a) {
    if (Unspecified(a) || Loopback(a)) {
        return true;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        in6_addr own{};
        found = Ip6Of(i->ifa_addr, own, nullptr) && SameAddress(own, a);
    }
    ::freeifaddrs(list);
    return found;
}

// Whether a connection to `sa` reaches the player's own remote control.
bool ReachesOwnEndpoint(const sockaddr* sa, const OwnEndpoint& own) {
    in6_addr address{};
    std::uint16_t port = 0;
    if (own.port == 0 || !Ip6Of(sa, address, &port) || port != own.port || !Local(address)) {
        return false;
    }
    if (own.address.empty() || Unspecified(address)) {
        return true;  // it listens on every interface; "any" connects to loopback
    }
    in6_addr listening{};
    in_addr v4{};
    if (::inet_pton(AF_INET, own.address.c_str(), &v4) == 1) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr = v4;
        Ip6Of(reinterpret_cast<const sockaddr*>(&sin), listening, nullptr);
    } else if (::inet_pton(AF_INET6, own.address.c_str(), &listening) != 1) {
        return true;  // an address we cannot read: better refused than a command sent
    }
    return Unspecified(listening) || SameAddress(listening, address);
}

// Takes out of `*res` every address that leads to the player's own remote
// control; EAI_NONAME, with the refusal recorded, when none is left.
int DropOwnEndpoint(Interrupter& irq, int rc, addrinfo** res) {
    const OwnEndpoint& own = irq.ownEndpoint();
    if (rc != 0 || own.port == 0 || res == nullptr) {
        return rc;
    }
    addrinfo** link = res;
    while (*link != nullptr) {
        addrinfo* entry = *link;
        if (ReachesOwnEndpoint(entry->ai_addr, own)) {
            *link = entry->ai_next;
            entry->ai_next = nullptr;
            // glibc allocates each entry with its address; the name hangs on
            // the first.
            ::freeaddrinfo(entry);
        } else {
            link = &entry->ai_next;
        }
    }
    if (*res == nullptr) {
        irq.refuse(Interrupter::Reason::OwnAddress);
        return EAI_NONAME;
    }
    return 0;
}

}  // namespace

Interrupter* CurrentLookupGuard() {
    return t_guard;
}

ScopedLookupGuard::ScopedLookupGuard(Interrupter& interrupter) : m_previous(t_guard) {
    t_guard = &interrupter;
}

ScopedLookupGuard::~ScopedLookupGuard() {
    t_guard = m_previous;
}

void SetSystemLookup(LookupFn lookup) {
    g_lookup.store(lookup, std::memory_order_release);
}

}  // namespace qvm::audio

// Every getaddrinfo of the process, FFmpeg's included, comes here first.
extern "C" int getaddrinfo(const char* __restrict node, const char* __restrict service,
                           const addrinfo* __restrict hints, addrinfo** __restrict res) {
    using namespace qvm::audio;
    // A numeric host needs no name server (FFmpeg asks so to tell address
    // literals from names): nothing to wait for.
    const bool numericOnly = hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0;
    Interrupter* irq = t_guard;
    if (irq == nullptr) {
        return CurrentLookup()(node, service, hints, res);
    }
    const int rc = numericOnly ? CurrentLookup()(node, service, hints, res)
                               : GuardedLookup(*irq, node, service, hints, res);
    // Every connection a stream makes starts here: the first address, a
    // redirect's, a playlist entry's, an HLS segment's.
    return DropOwnEndpoint(*irq, rc, res);
}
