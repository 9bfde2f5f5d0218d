/*
 * A loopback HTTP receiver for tests: the constructor binds a port chosen by the system and starts
 * an accept thread, and each accepted connection gets its own serve thread that reads one request
 * up to its Content-Length, records it, then answers or holds the connection as the current mode
 * says. One eventfd, written by the destructor, wakes every wait so all threads can be joined. A
 * Closed mode closes the listening socket and bumps a generation number that retires the running
 * accept loop; leaving Closed binds the same port again and starts a loop with the current
 * generation. All shared state sits under one mutex.
 */
#include "alert/WebhookReceiver.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "support/SocketIo.h"

namespace qvm::test {

namespace {

// Bodies longer than 1 MiB (1 << 20 = 1048576 bytes) make serve close the connection without
// recording it.
constexpr std::size_t kMaxBody = 1 << 20;

}  // namespace

// The port comes from the first bind and is kept, so setMode can listen again on the same one.
WebhookReceiver::WebhookReceiver() : m_stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    const int fd = io::BindLoopback(0, true);
    if (fd < 0 || m_stopFd < 0) {
        throw std::runtime_error("webhook receiver: cannot listen");
    }
    m_port = io::BoundPort(fd);
    // The lock is taken before the accept thread starts, because that thread and setMode both
    // touch the guarded fields.
    const std::lock_guard lock(m_mutex);
    m_listenFd = fd;
    m_threads.emplace_back([this, fd] { acceptLoop(fd, 0); });
}

WebhookReceiver::~WebhookReceiver() {
    // Nothing here reads the eventfd back, so once written it stays readable and every wait on it,
    // now or later, returns Stopped.
    const std::uint64_t one = 1;
    (void)::write(m_stopFd, &one, sizeof one);
    // Threads are joined outside the lock, since each of them takes m_mutex and would block on it
    // if the join held it.
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
    ::close(m_stopFd);
}

std::string WebhookReceiver::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void WebhookReceiver::setMode(const ReceiverMode& mode) {
    const std::lock_guard lock(m_mutex);
    m_mode = mode;
    const bool closed = mode.kind == ReceiverMode::Kind::Closed;
    if (closed && m_listenFd >= 0) {
        // Its accept loop sees the new generation within one wait and leaves
        // the descriptor alone; the port is free once that wait returns.
        ::close(m_listenFd);
        m_listenFd = -1;
        ++m_generation;
    } else if (!closed && m_listenFd < 0) {
        int fd = -1;
        // The closed socket may still hold the port briefly; up to 100 tries, 10 ms apart, give it
        // about a second.
        for (int tries = 0; fd < 0 && tries < 100; ++tries) {
            fd = io::BindLoopback(m_port, true);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (fd < 0) {
            throw std::runtime_error("webhook receiver: cannot listen again");
        }
        m_listenFd = fd;
        // The new loop takes the current generation, while any loop started before the last close
        // holds an older one and leaves.
        m_threads.emplace_back(
            [this, fd, generation = m_generation] { acceptLoop(fd, generation); });
    }
}

void WebhookReceiver::acceptLoop(int listenFd, int generation) {
    for (;;) {
        // The 50 ms bound limits how long a retired loop lingers after setMode closes its
        // descriptor.
        const io::Wait wait = io::WaitReadable(listenFd, m_stopFd, std::chrono::milliseconds(50));
        if (wait == io::Wait::Stopped) {
            return;
        }
        // setMode closes and bumps the generation under this same lock, so a loop that passes the
        // check below calls accept4 only on a descriptor still open.
        const std::lock_guard lock(m_mutex);
        if (m_generation != generation) {
            return;  // closed by setMode
        }
        if (wait != io::Wait::Ready) {
            continue;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    }
}

void WebhookReceiver::serve(int fd) {
    std::string data;
    RequestHead head;
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    char buffer[16384];
    for (;;) {
        if (headEnd == std::string::npos) {
            // The head is parsed from the start of the buffer on each pass; any result other than
            // Ok, Bad or TooLarge means read more.
            const HeadParse parsed = ParseRequestHead(data, head);
            if (parsed == HeadParse::Bad || parsed == HeadParse::TooLarge) {
                ::close(fd);
                return;
            }
            if (parsed == HeadParse::Ok) {
                headEnd = data.find("\r\n\r\n") + 4;
                // A missing or non-numeric Content-Length gives 0, an empty body. Example: a
                // 120-byte head with Content-Length 30 ends the loop once 150 bytes are in.
                length = std::strtoull(head.header("Content-Length").c_str(), nullptr, 10);
                if (length > kMaxBody) {
                    ::close(fd);
                    return;
                }
            }
        }
        if (headEnd != std::string::npos && data.size() >= headEnd + length) {
            break;
        }
        // Ten idle seconds or the stop signal end the connection with nothing recorded.
        if (io::WaitReadable(fd, m_stopFd, std::chrono::milliseconds(10000)) != io::Wait::Ready) {
            ::close(fd);
            return;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ::close(fd);
            return;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    // Bytes past the declared length are ignored; the status stays 0 unless the mode is Answer.
    ReceivedPost post{head.method, head.target, head.headers, data.substr(headEnd, length), 0};
    ReceiverMode mode;
    {
        // The mode is read and the post recorded under one lock, so each record shows the answer
        // it is given even while setMode runs.
        const std::lock_guard lock(m_mutex);
        mode = m_mode;
        if (mode.kind == ReceiverMode::Kind::Answer) {
            post.status = mode.status;
        }
        m_posts.push_back(post);
    }
    if (mode.kind == ReceiverMode::Kind::Answer) {
        // The length 2 matches the "ok" body appended below.
        std::string answer = "HTTP/1.1 " + std::to_string(mode.status) +
                             " Test\r\nContent-Length: 2\r\nConnection: close\r\n";
        for (const auto& [name, value] : mode.headers) {
            answer += name + ": " + value + "\r\n";
        }
        answer += "\r\nok";
        io::SendAll(fd, m_stopFd, answer);
    } else {
        // Hang: until the client gives up or the receiver ends.
        while (io::WaitReadable(fd, m_stopFd, std::chrono::milliseconds(60000)) ==
                   io::Wait::Ready &&
               ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(fd);
}

std::vector<ReceivedPost> WebhookReceiver::posts() const {
    const std::lock_guard lock(m_mutex);
    // Returns a copy, so callers read it without holding the lock.
    return m_posts;
}

std::vector<std::string> WebhookReceiver::acceptedBodies() const {
    std::vector<std::string> bodies;
    for (const ReceivedPost& post : posts()) {
        // Only statuses 200 to 299 count; hung posts, recorded with status 0, never do.
        if (post.status >= 200 && post.status < 300) {
            bodies.push_back(post.body);
        }
    }
    return bodies;
}

bool WebhookReceiver::waitFor(const std::function<bool(const std::vector<ReceivedPost>&)>& done,
                              std::chrono::milliseconds timeout) const {
    // Polls every 10 ms; done is checked at least once even with a zero timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(posts())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qvm::test
