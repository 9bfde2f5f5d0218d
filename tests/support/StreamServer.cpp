/*
 * Runs a loopback HTTP test server. An accept thread polls a stop eventfd, a control eventfd and
 * the listening socket, and hands each accepted socket to its own worker thread together with a
 * shared Record. The worker reads the request head within a time limit and looks the path up under
 * m_mutex: redirects, then endless responders, mounts, files and folder prefixes. It answers
 * outside the lock, and mounts go to StreamSession. Each stage of a connection is written into its
 * Record under m_mutex and announced on m_changed, which the waitFor methods block on; mode
 * changes travel from setMode through the control eventfd to applyListenState on the accept
 * thread.
 */
#include "support/StreamServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/Mp3Encoder.h"
#include "support/SocketIo.h"
#include "support/StreamSession.h"

namespace qvm::test {
namespace {

using Clock = std::chrono::steady_clock;

// Checked under m_mutex against the worker list after finished workers are reaped; a connection
// over the limit is closed right after accept and leaves no record.
constexpr std::size_t kMaxConnections = 200;       // simultaneous; more are closed at once
// When m_records reaches this size at an accept, every record with closedAt set is erased; open
// ones stay, so the vector can still exceed it while many connections are open.
constexpr std::size_t kMaxRecords = 20000;         // closed ones beyond this are forgotten
// recordStep drops entries beyond this count but still notifies waiters.
constexpr std::size_t kMaxTimeline = 100000;       // entries per connection
// ReadWholeFile refuses larger files, so a folder request for one ends in 404.
constexpr std::size_t kMaxFolderFile = 64u << 20;  // bytes
// One limit for the whole request head, not per read; when it expires, the connection is closed
// without a reply unless the mode is Hang.
constexpr auto kRequestTimeout = std::chrono::milliseconds(5000);

// Matches by suffix in table order and returns the first hit, case-sensitively: "live/a.m3u8" gets
// the HLS type, "list.m3u" matches the ".m3u" entry, and "A.MP3" falls through.
std::string ContentTypeFor(const std::string& path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".m3u8", "application/vnd.apple.mpegurl"},
        {".ts", "video/mp2t"},
        {".aac", "audio/aac"},
        {".mp3", "audio/mpeg"},
        {".m4s", "video/iso.segment"},
        {".mp4", "audio/mp4"},
        {".m4a", "audio/mp4"},
        {".ogg", "audio/ogg"},
        {".opus", "audio/ogg"},
        {".flac", "audio/flac"},
        {".wav", "audio/wav"},
        {".pls", "audio/x-scpls"},
        {".m3u", "audio/x-mpegurl"},
        {".xspf", "application/xspf+xml"},
        {".html", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [ext, type] : kTypes) {
        const std::size_t n = std::strlen(ext);
        if (path.size() >= n && path.compare(path.size() - n, n, ext) == 0) {
            return type;
        }
    }
    // Also reached for an empty path or one ending in '/'.
    return "application/octet-stream";
}

// A folder-relative path that cannot leave the folder.
bool SafeRelativePath(const std::string& rel) {
    // Absolute paths, embedded NULs and backslashes are refused before the segments are looked at.
    if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string::npos ||
        rel.find('\\') != std::string::npos) {
        return false;
    }
    // Splits on '/' and refuses only segments that are exactly "..": "a/../b" fails, while
    // "a/..b", "./x" and "a//b" pass.
    std::istringstream parts(rel);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// Returns false for missing paths, non-regular files such as directories, and files over
// kMaxFolderFile; in those cases `bytes` keeps what it held.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxFolderFile) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Half-closes after a complete reply and reads what the client still sends,
// so that closing does not reset the connection before the client has read it.
void CloseGracefully(int fd, int stopFd) {
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    // The drain is capped at one second in total, so a client that keeps sending cannot hold the
    // worker thread; whatever arrives is discarded.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(1000);
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Ends on time-out, on the stop signal or when the wait fails.
        if (io::WaitReadable(fd, stopFd, left) != io::Wait::Ready) {
            break;
        }
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        // EOF or a hard error ends the drain; EAGAIN and EINTR just retry until the deadline.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
}

}  // namespace

// Held by shared_ptr in both m_records and the worker's lambda, so the record outlives its erasure
// from m_records while the worker still writes to it.
struct StreamServer::Record {
    ConnectionRecord data;  // guarded by the server's m_mutex
    int fd = -1;            // while the connection is open; guarded by m_mutex
};

// The worker thread sets done as its last act, so reapWorkers(false) joins only threads that have
// already finished and never blocks the accept loop.
struct StreamServer::Worker {
    std::thread thread;
    std::atomic<bool> done{false};
};

// Both eventfds are nonblocking counters; nothing in this file reads m_stopFd, so once it is
// written it stays readable for every wait that polls it.
StreamServer::StreamServer(int port) {
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_controlFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The true flag is the listening form, as applyListenState uses it too; the Refuse path and
    // RefusingPort pass false.
    m_listenFd = io::BindLoopback(port, true);
    // The accept thread has not started yet, so the descriptors can be closed here without any
    // join.
    if (m_stopFd < 0 || m_controlFd < 0 || m_listenFd < 0) {
        const std::string why = std::strerror(errno);
        for (int fd : {m_stopFd, m_controlFd, m_listenFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    // With port 0 the kernel chooses the port; reading it back lets url() and the rebinds in
    // applyListenState use the real number.
    m_port = io::BoundPort(m_listenFd);
    // Started only after all three descriptors are valid.
    m_acceptThread = std::thread(&StreamServer::acceptLoop, this);
}

StreamServer::~StreamServer() {
    const std::uint64_t one = 1;
    // One write makes the eventfd readable, which wakes the accept thread's poll and the worker
    // waits that take m_stopFd.
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    // Joined before reaping, so no new worker can be added while reapWorkers(true) joins the rest.
    m_acceptThread.join();
    reapWorkers(true);
    // Closed only after every thread has ended, because those threads poll these descriptors;
    // whichever of m_listenFd and m_holdFd the current mode left at -1 is skipped.
    for (int fd : {m_listenFd, m_holdFd, m_controlFd, m_stopFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string StreamServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// All checks run before the lock is taken, so a throw leaves the existing mounts untouched.
void StreamServer::addMount(const std::string& path, MountSpec spec) {
    if (path.empty() || path.front() != '/') {
        throw std::invalid_argument("mount path must start with '/': " + path);
    }
    if (spec.script.empty()) {
        throw std::invalid_argument("mount " + path + " has an empty script");
    }
    for (const Script& script : spec.firstConnections) {
        if (script.empty()) {
            throw std::invalid_argument("mount " + path +
                                        " has an empty script in firstConnections");
        }
    }
    if (spec.metaint < 0 || spec.burstSeconds < 0) {
        throw std::invalid_argument("mount " + path + ": negative metaint or burst");
    }
    // An empty result means the format is accepted; otherwise it holds the reason.
    const std::string refusal = CheckMp3Format(spec.sampleRate, spec.channels, spec.bitrateKbps);
    if (!refusal.empty()) {
        throw std::invalid_argument("mount " + path + ": " + refusal);
    }
    // A shared mount gets one SharedAudio built from the spec, stored with its start time and
    // passed to every session on that path.
    auto shared = spec.shared ? std::make_shared<SharedAudio>(spec) : nullptr;
    std::lock_guard lock(m_mutex);
    if (shared) {
        m_shared[path] = {std::move(shared), std::chrono::steady_clock::now()};
    } else {
        // Connections already serving keep their own copy of the shared_ptr taken in serve, so
        // dropping the entry here does not end their stream.
        m_shared.erase(path);
    }
    m_mounts[path] = std::move(spec);
    // Resetting the counter makes a replaced mount hand out its firstConnections scripts again,
    // starting from the first one.
    m_mountConnections[path] = 0;
}

void StreamServer::addFile(const std::string& path, std::string bytes, std::string contentType) {
    std::lock_guard lock(m_mutex);
    m_files[path] = {std::move(bytes), std::move(contentType)};
}

void StreamServer::addRedirect(const std::string& path, std::string location) {
    std::lock_guard lock(m_mutex);
    m_redirects[path] = std::move(location);
}

void StreamServer::addEndless(const std::string& path, std::string head,
                              std::function<std::string(std::uint64_t)> piece) {
    std::lock_guard lock(m_mutex);
    m_endless[path] = {std::move(head), std::move(piece)};
}

void StreamServer::addEndlessHeader(const std::string& path) {
    // Each piece is the same 64 lines of 63 or 64 bytes, about 4 KB; the head has no blank line,
    // so the header never ends.
    std::string lines;
    for (int i = 0; i < 64; ++i) {
        lines += "X-Padding-" + std::to_string(i) + ": " + std::string(48, 'x') + "\r\n";
    }
    addEndless(path, "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n",
               [lines](std::uint64_t) { return lines; });
}

void StreamServer::addEndlessIcyHeader(const std::string& path) {
    addEndless(path, "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Radio\r\n",
               [](std::uint64_t n) {
                   std::string lines;
                   // Names never repeat: piece n carries icy-x(64n) through icy-x(64n+63), so
                   // piece 1 starts at icy-x64.
                   for (std::uint64_t i = n * 64; i < (n + 1) * 64; ++i) {
                       lines += "icy-x" + std::to_string(i) + ": " + std::string(24, 'y') + "\r\n";
                   }
                   return lines;
               });
}

void StreamServer::addEndlessPlaylist(const std::string& path, const std::string& contentType) {
    // The head closes the HTTP header and opens the playlist; each piece adds 64 four-second
    // entries numbered in the same way as the ICY lines, and no end tag ever follows.
    addEndless(path,
               "HTTP/1.0 200 OK\r\nContent-Type: " + contentType +
                   "\r\n\r\n#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n"
                   "#EXT-X-MEDIA-SEQUENCE:0\n",
               [](std::uint64_t n) {
                   std::string lines;
                   for (std::uint64_t i = n * 64; i < (n + 1) * 64; ++i) {
                       lines += "#EXTINF:4.000,\nsegment" + std::to_string(i) + ".ts\n";
                   }
                   return lines;
               });
}

void StreamServer::setAnswerDelay(const std::string& path, double seconds) {
    std::lock_guard lock(m_mutex);
    // remove() does not clear this entry, so the delay still applies if the path is added again.
    m_answerDelays[path] = seconds;
}

void StreamServer::addFolder(const std::string& urlPrefix, const std::string& localDir) {
    if (urlPrefix.empty() || urlPrefix.front() != '/' || urlPrefix.back() != '/') {
        throw std::invalid_argument("folder prefix must start and end with '/': " + urlPrefix);
    }
    std::lock_guard lock(m_mutex);
    // localDir is only checked when a request reads from it.
    m_folders[urlPrefix] = localDir;
}

// Open connections go on unaffected; a folder is removed only when `path` equals its prefix
// exactly, and m_answerDelays and m_mountConnections are kept.
void StreamServer::remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_mounts.erase(path);
    m_shared.erase(path);
    m_files.erase(path);
    m_folders.erase(path);
    m_redirects.erase(path);
    m_endless.erase(path);
}

void StreamServer::setMode(ServerMode mode) {
    // The mode is stored, the accept thread is woken through the control eventfd, and the call
    // waits up to five seconds for applyListenState to report it; wait_for releases m_mutex so
    // that thread can take it, and a time-out is not reported to the caller.
    std::unique_lock lock(m_mutex);
    m_mode = mode;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_controlFd, &one, sizeof one);
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_listenMode == mode; });
}

ServerMode StreamServer::mode() const {
    std::lock_guard lock(m_mutex);
    return m_mode;
}

// Counts every kept record, closed ones included; a connection whose head never parsed has an
// empty path and is counted only under the empty filter.
int StreamServer::connectionCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_records.begin(), m_records.end(), [&](const auto& r) {
        return path.empty() || r->data.path == path;
    }));
}

std::vector<ConnectionRecord> StreamServer::connections(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    std::vector<ConnectionRecord> out;
    for (const auto& r : m_records) {
        if (path.empty() || r->data.path == path) {
            out.push_back(r->data);
        }
    }
    return out;
}

// m_records is in acceptance order, so scanning from the back finds the newest connection with
// this path.
std::optional<ConnectionRecord> StreamServer::lastConnection(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
        if ((*it)->data.path == path) {
            return (*it)->data;
        }
    }
    return std::nullopt;
}

bool StreamServer::waitForConnections(const std::string& path, int count,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate is re-checked on each notify_all from acceptLoop, applyListenState and the
    // record methods, and it counts closed connections as well.
    return m_changed.wait_for(lock, timeout, [&] {
        return std::count_if(m_records.begin(), m_records.end(),
                             [&](const auto& r) { return r->data.path == path; }) >= count;
    });
}

bool StreamServer::waitForStep(const std::string& path, std::size_t step,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Only the newest record for the path is looked at; a newer connection replaces it, so a step
    // reached on an older one no longer counts.
    return m_changed.wait_for(lock, timeout, [&] {
        for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
            if ((*it)->data.path == path) {
                const auto& timeline = (*it)->data.timeline;
                return std::any_of(timeline.begin(), timeline.end(),
                                   [&](const TimelineEntry& e) { return e.step == step; });
            }
        }
        return false;
    });
}

bool StreamServer::waitForClosed(const std::string& path, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // closedAt is set by recordClosed only after the socket is closed.
    return m_changed.wait_for(lock, timeout, [&] {
        for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
            if ((*it)->data.path == path) {
                return (*it)->data.closedAt.has_value();
            }
        }
        return false;
    });
}

void StreamServer::acceptLoop() {
    while (true) {
        // The stop descriptor is checked first, so a pending stop wins over a mode change or a
        // connection reported by the same poll.
        pollfd pfds[3] = {{m_stopFd, POLLIN, 0}, {m_controlFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        // In Refuse mode m_listenFd is -1 and only the two eventfds are polled.
        const int ready = ::poll(pfds, m_listenFd >= 0 ? 3 : 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            io::WaitForStop(m_stopFd);
            return;
        }
        if (pfds[0].revents & POLLIN) {
            return;
        }
        if (pfds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter, so several setMode calls between two polls lead
            // to one applyListenState, which reads the latest m_mode.
            [[maybe_unused]] const ssize_t n = ::read(m_controlFd, &count, sizeof count);
            applyListenState();
            continue;
        }
        // For example POLLERR or POLLHUP without POLLIN.
        if (!(pfds[2].revents & POLLIN)) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        // Called before the lock is taken, because reapWorkers locks m_mutex itself; it frees
        // slots before the kMaxConnections check.
        reapWorkers(false);
        std::lock_guard lock(m_mutex);
        if (m_workers.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        if (m_records.size() >= kMaxRecords) {
            std::erase_if(m_records, [](const auto& r) { return r->data.closedAt.has_value(); });
        }
        auto record = std::make_shared<Record>();
        record->data.id = m_nextId++;
        record->data.acceptedAt = Clock::now();
        m_records.push_back(record);
        auto worker = std::make_unique<Worker>();
        Worker* raw = worker.get();
        // The mode is captured at accept, so a setMode call affects only connections accepted
        // after it.
        const ServerMode mode = m_mode;
        // raw stays valid because the Worker is owned by m_workers until reapWorkers has removed
        // it and joined its thread.
        worker->thread = std::thread([this, record, fd, mode, raw] {
            serve(record, fd, mode);
            raw->done = true;
        });
        m_workers.push_back(std::move(worker));
        // Waiters see the new record at once, though its path stays empty until recordRequest.
        m_changed.notify_all();
    }
}

// Runs on the accept thread, the only one that touches the listening sockets.
void StreamServer::applyListenState() {
    ServerMode want;
    {
        std::lock_guard lock(m_mutex);
        want = m_mode;
    }
    // Refuse swaps the listening socket for one that is bound but not listening on the same port,
    // so connects are refused while the port stays taken.
    if (want == ServerMode::Refuse && m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        m_holdFd = io::BindLoopback(m_port, false);
    } else if (want != ServerMode::Refuse && m_listenFd < 0) {
        if (m_holdFd >= 0) {
            ::close(m_holdFd);
            m_holdFd = -1;
        }
        // If this bind fails, m_listenFd stays -1 and acceptLoop polls only the eventfds.
        m_listenFd = io::BindLoopback(m_port, true);
    }
    std::lock_guard lock(m_mutex);
    // Set whatever the binds returned; this is the value setMode waits for.
    m_listenMode = want;
    m_changed.notify_all();
}

// Workers are moved out under the lock and joined after it is released, because a finishing worker
// still takes m_mutex in recordClosed. With all set, running threads are joined too, which relies
// on the stop signal to end them.
void StreamServer::reapWorkers(bool all) {
    std::list<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : finished) {
        worker->thread.join();
    }
}

void StreamServer::kick(const std::string& path) {
    // The lock keeps serve from clearing and closing the fd in between; shutdown makes pending and
    // later reads and sends on that socket fail.
    std::lock_guard lock(m_mutex);
    for (const auto& record : m_records) {
        if (record->fd >= 0 && record->data.path == path) {
            // The serving thread notices at its next send and closes.
            ::shutdown(record->fd, SHUT_RDWR);
        }
    }
}

// Publishes fd for kick, reads the head, answers according to the mode and the route, then clears
// fd, closes the socket and marks the record closed on every path.
void StreamServer::serve(std::shared_ptr<Record> record, int fd, ServerMode mode) {
    {
        std::lock_guard lock(m_mutex);
        record->fd = fd;
    }
    std::string received;
    RequestHead head;
    HeadParse parsed = HeadParse::Incomplete;
    const Clock::time_point deadline = Clock::now() + kRequestTimeout;
    char buffer[4096];
    // Ends on a complete, bad or oversized head, on EOF, an error, the stop signal or the
    // deadline; only a head parsed as Ok is recorded.
    while (parsed == HeadParse::Incomplete) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || io::WaitReadable(fd, m_stopFd, left) != io::Wait::Ready) {
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        parsed = ParseRequestHead(received, head);
    }
    if (parsed == HeadParse::Ok) {
        recordRequest(*record, head);
    }

    // Hang applies even when no head arrived or it was malformed.
    if (mode == ServerMode::Hang) {
        // Silent until the client gives up (or the server stops): a hung
        // connection the client has left would only use up the connections.
        for (;;) {
            // A time-out just loops again; data that arrives is discarded, and EOF, an error or
            // the stop signal ends the wait.
            const io::Wait w = io::WaitReadable(fd, m_stopFd, std::chrono::milliseconds(1000));
            if (w == io::Wait::Stopped || w == io::Wait::Failed) {
                break;
            }
            char discard[4096];
            if (w == io::Wait::Ready && ::recv(fd, discard, sizeof discard, 0) <= 0) {
                break;
            }
        }
    } else if (parsed == HeadParse::Bad || parsed == HeadParse::TooLarge) {
        // Bad gives 400 and TooLarge gives 431; a head still Incomplete gets no reply at all.
        const int status = parsed == HeadParse::Bad ? 400 : 431;
        io::SendAll(fd, m_stopFd,
                    SimpleReply(status, "text/plain", std::string(ReasonPhrase(status)) + "\n"));
        recordResponse(*record, status, false);
        CloseGracefully(fd, m_stopFd);
    } else if (parsed == HeadParse::Ok) {
        const bool headOnly = head.method == "HEAD";
        std::optional<MountSpec> mount;
        std::pair<std::shared_ptr<SharedAudio>, std::chrono::steady_clock::time_point> shared;
        Script script;
        std::string body;
        std::string type;
        std::string location;
        std::optional<Endless> endless;
        double delay = 0.0;
        // The endless and mount branches leave this at 404 but are chosen later by their own
        // variables, so 404 reaches the client only through the plain-reply branch.
        int status = 404;
        {
            std::lock_guard lock(m_mutex);
            // The delay applies to every route, 404 and 405 included.
            if (const auto d = m_answerDelays.find(head.path); d != m_answerDelays.end()) {
                delay = d->second;
            }
            // A path present in several maps is answered by the first match in this order.
            if (head.method != "GET" && !headOnly) {
                status = 405;
            } else if (const auto r = m_redirects.find(head.path); r != m_redirects.end()) {
                status = 302;
                location = r->second;
            } else if (const auto e = m_endless.find(head.path); e != m_endless.end()) {
                endless = e->second;
            } else if (const auto m = m_mounts.find(head.path); m != m_mounts.end()) {
                mount = m->second;
                if (const auto sh = m_shared.find(head.path); sh != m_shared.end()) {
                    shared = sh->second;
                }
                // Every GET or HEAD for the mount counts; with two firstConnections, requests 0
                // and 1 get those scripts and request 2 onward gets spec.script.
                const std::size_t n = static_cast<std::size_t>(m_mountConnections[head.path]++);
                script =
                    n < mount->firstConnections.size() ? mount->firstConnections[n] : mount->script;
            } else if (const auto f = m_files.find(head.path); f != m_files.end()) {
                status = 200;
                body = f->second.first;
                type = f->second.second;
            } else {
                // The longest matching folder prefix wins.
                for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
                    if (head.path.rfind(it->first, 0) == 0) {
                        const std::string rel = head.path.substr(it->first.size());
                        // A request for the prefix itself leaves rel empty and gets 403.
                        if (!SafeRelativePath(rel)) {
                            status = 403;
                        } else if (ReadWholeFile(it->second + "/" + rel, body)) {
                            status = 200;
                            type = ContentTypeFor(rel);
                        }
                        break;
                    }
                }
            }
        }
        // SleepOrStop returns true when the stop signal arrives during the delay; status 0 then
        // skips every reply.
        if (delay > 0 && io::SleepOrStop(m_stopFd, std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(delay)))) {
            mount.reset();
            status = 0;
        }
        if (status == 0) {
            // stopped while waiting to answer
        } else if (endless) {
            // Recorded before the head is sent, so status 200 is recorded even when the send
            // fails.
            recordResponse(*record, 200, false);
            bool open = io::SendAll(fd, m_stopFd, endless->head);
            // Only a failed send ends the loop: the client closing, a kick or the stop signal.
            for (std::uint64_t n = 0; open; ++n) {
                const std::string more = endless->piece(n);
                open = io::SendAll(fd, m_stopFd, more);
                if (open) {
                    // Only pieces count toward bodyBytes; the head does not.
                    recordBody(*record, more.size());
                }
            }
        } else if (status == 302) {
            const std::string reply = "HTTP/1.0 302 Found\r\nLocation: " + location +
                                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // The 302 is recorded only when the whole reply was sent.
            if (io::SendAll(fd, m_stopFd, reply)) {
                recordResponse(*record, 302, false);
                CloseGracefully(fd, m_stopFd);
            }
        } else if (mount) {
            // Metadata is used only when the client sent exactly "1" and the mount has a positive
            // metaint.
            const bool metadata = head.header("Icy-MetaData") == "1" && mount->metaint > 0;
            // The session reports back through the server's private record methods and uses the
            // shared stream copied above, if any.
            StreamSession session(*this, *record, fd, m_stopFd, *mount, std::move(script), metadata,
                                  headOnly, shared.first, shared.second);
            session.run();
        } else {
            if (status != 200) {
                type = "text/plain";
                body = std::to_string(status) + " " + ReasonPhrase(status) + "\n";
            }
            // Recorded only when the reply was fully sent; a HEAD reply adds 0 body bytes.
            if (io::SendAll(fd, m_stopFd, SimpleReply(status, type, body, headOnly))) {
                recordResponse(*record, status, false);
                recordBody(*record, headOnly ? 0 : body.size());
                CloseGracefully(fd, m_stopFd);
            }
        }
    }
    {
        // Cleared under the lock before close, so a concurrent kick cannot shut down a descriptor
        // number the kernel has handed out again.
        std::lock_guard lock(m_mutex);
        record->fd = -1;
    }
    ::close(fd);
    // Done after close, so when waitForClosed returns true the socket is already closed.
    recordClosed(*record);
}

void StreamServer::recordRequest(Record& record, const RequestHead& head) {
    std::lock_guard lock(m_mutex);
    record.data.method = head.method;
    record.data.target = head.target;
    record.data.path = head.path;
    record.data.headers = head.headers;
    m_changed.notify_all();
}

void StreamServer::recordResponse(Record& record, int status, bool metadata) {
    std::lock_guard lock(m_mutex);
    record.data.status = status;
    record.data.metadata = metadata;
    record.data.respondedAt = Clock::now();
    m_changed.notify_all();
}

void StreamServer::recordBody(Record& record, std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    // There is no notify here; waiters see the new count at the next notification.
    record.data.bodyBytes += bytes;
}

void StreamServer::recordStep(Record& record, TimelineEntry entry) {
    std::lock_guard lock(m_mutex);
    // Entries beyond kMaxTimeline are dropped, but waiters are still woken.
    if (record.data.timeline.size() < kMaxTimeline) {
        record.data.timeline.push_back(std::move(entry));
    }
    m_changed.notify_all();
}

void StreamServer::recordClosed(Record& record) {
    std::lock_guard lock(m_mutex);
    record.data.closedAt = Clock::now();
    m_changed.notify_all();
}

RefusingPort::RefusingPort() {
    // A socket bound without listening refuses connects; a port of 0 counts as failure as well.
    m_fd = io::BindLoopback(0, false);
    m_port = m_fd >= 0 ? io::BoundPort(m_fd) : 0;
    if (m_port == 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
}

RefusingPort::~RefusingPort() {
    ::close(m_fd);
}

std::string RefusingPort::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace qvm::test
