/*
 * Drives ordinary and hostile load at a running player for a soak and sums up how it held. start()
 * writes a wrk pacing script, runs wrk against the status page, and starts two byte-at-a-time
 * clients and one oversized-request client on threads. startPeers() launches two studio programs,
 * and poll() pauses and resumes the second one with signals on a fixed schedule. The threads share
 * only the stop flag and the counters under m_mutex. finish() comes last: it stops and joins the
 * threads, ends wrk and the peers, then parses their output files into Markdown lines and sets
 * m_healthy.
 */
#include "SoakLoad.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/RawHttpClient.h"

namespace qvm::soak {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPagePause = 10;            // ms each browser waits between two requests
constexpr int kBrowsers = 8;              // wrk's connections
constexpr double kPeerStopEvery = 150.0;  // s: the second studio program stops...
constexpr double kPeerStoppedFor = 20.0;  // ...for this long
constexpr auto kSlowByteEvery = std::chrono::milliseconds(250);
constexpr auto kOversizedEvery = std::chrono::milliseconds(1000);
constexpr auto kAnswerWithin = std::chrono::milliseconds(15000);

// Seconds since t as a fraction, e.g. 2.5 for two and a half seconds.
double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Blocking TCP connect to the port on loopback; returns the descriptor, or -1 if socket or connect
// fails, closing any socket it made.
int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// The three ways a request is too big: its target, its header, its body.
std::string Oversized(int kind) {
    // oversizedClient counts kind up from 0, so the three forms take turns: kinds 0, 3 and 6 send
    // the long target, 1 and 4 the big header, and 2 and 5 the big body.
    switch (kind % 3) {
        case 0:
            return "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        case 1: {
            std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            for (int i = 0; i < 100; ++i) {
                // 100 headers of about 1010 bytes each make a head of roughly 100 KB.
                request += "X-Big-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
            }
            return request + "\r\n";
        }
        default:
            // Declares 50,000,000 bytes but sends only 256 KB after the head. A server that waits
            // for the whole body leaves the client waiting until kAnswerWithin and counts as hung.
            return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50000000\r\n\r\n" +
                   std::string(256 * 1024, 'c');
    }
}

}  // namespace

SoakLoad::SoakLoad(LoadOptions options) : m_options(std::move(options)) {}

// Runs finish() only if threads or wrk are still alive. Joinable threads must be joined before the
// vector destroys them, or std::terminate is called.
SoakLoad::~SoakLoad() {
    if (!m_threads.empty() || m_wrk.state() != QProcess::NotRunning) {
        finish();
    }
}

bool SoakLoad::start(std::string* error) {
    const QString script = m_options.work + QStringLiteral("/pace.lua");
    QFile lua(script);
    // wrk calls the script's delay() before each request and waits that many milliseconds.
    if (!lua.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        lua.write(QStringLiteral("function delay()\n  return %1\nend\n").arg(kPagePause).toUtf8()) <
            0) {
        *error = "cannot write " + script.toStdString();
        return false;
    }
    lua.close();
    // wrk ends by itself shortly before the soak does, with its summary.
    const int seconds = std::max(10, static_cast<int>(m_options.seconds) - 20);
    m_wrk.setStandardOutputFile(m_options.work + QStringLiteral("/wrk.txt"));
    // stdout truncates the file and stderr appends to it, so both streams end up in wrk.txt.
    m_wrk.setStandardErrorFile(m_options.work + QStringLiteral("/wrk.txt"), QIODevice::Append);
    test::EndWithParent(m_wrk);
    m_wrk.start(QStringLiteral("wrk"),
                {QStringLiteral("-t1"), QStringLiteral("-c%1").arg(kBrowsers),
                 QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--timeout"),
                 QStringLiteral("5s"), QStringLiteral("--latency"), QStringLiteral("-s"), script,
                 QStringLiteral("http://127.0.0.1:%1/").arg(m_options.httpPort)});
    if (!m_wrk.waitForStarted(5000)) {
        *error = "wrk did not start: " + m_wrk.errorString().toStdString();
        return false;
    }
    // The threads capture this, so the object must stay in place until finish() has joined them.
    m_threads.emplace_back([this] { slowClient(); });
    m_threads.emplace_back([this] { slowClient(); });
    m_threads.emplace_back([this] { oversizedClient(); });
    return true;
}

void SoakLoad::startPeers() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_options.runtimeDir);
    for (int i = 1; i <= 2; ++i) {
        auto peer = std::make_unique<QProcess>();
        peer->setProcessEnvironment(env);
        peer->setProcessChannelMode(QProcess::MergedChannels);
        peer->setStandardOutputFile(m_options.work + QStringLiteral("/studio%1.txt").arg(i));
        test::EndWithParent(*peer);
        peer->start(m_options.studioProgram, {});
        // A peer that fails to start is kept anyway; finish() then finds no PCM line in its output
        // and reports it.
        peer->waitForStarted(5000);
        m_peers.push_back(std::move(peer));
    }
    // Zero means "not yet timed"; the first poll() replaces it with its own time.
    m_peersStarted = 0;  // set on the next poll
}

void SoakLoad::poll(double now) {
    // Does nothing until startPeers() has run.
    if (m_peers.size() < 2) {
        return;
    }
    if (m_peersStarted == 0) {
        m_peersStarted = now;
    }
    // With peers started at 0: at 310 s, into is 10, below 20, so the peer is stopped; at 330 s,
    // into is 30 and it resumes. The >= test keeps the first 150 s free of stops.
    const double into = std::fmod(now - m_peersStarted, kPeerStopEvery);
    const bool stop = now - m_peersStarted >= kPeerStopEvery && into < kPeerStoppedFor;
    // Signals only on a change and only while the peer runs, so each stop is counted once.
    if (stop != m_peerStopped && m_peers[1]->state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(m_peers[1]->processId()), stop ? SIGSTOP : SIGCONT);
        m_peerStopped = stop;
        m_peerStops += stop ? 1 : 0;
    }
}

// Sends the request head one byte every 250 ms, then 's' forever, so the X-Slow header never ends.
// When connect fails it retries each second.
void SoakLoad::slowClient() {
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    while (!m_stop.load()) {
        const int fd = Connect(m_options.httpPort);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        const auto from = Clock::now();
        bool closed = false;
        for (std::size_t i = 0; !m_stop.load(); ++i) {
            const char c = i < head.size() ? head[i] : 's';
            if (::send(fd, &c, 1, MSG_NOSIGNAL) <= 0) {
                closed = true;
                break;
            }
            // Anything the server sends (an error page) or its close ends it.
            pollfd p{fd, POLLIN, 0};
            // poll also reports hang-up and error without asking, so a close by the server ends
            // the loop as well.
            if (::poll(&p, 1, static_cast<int>(kSlowByteEvery.count())) > 0) {
                closed = true;
                break;
            }
        }
        ::close(fd);
        std::lock_guard lock(m_mutex);
        // A connection ended by the stop flag is not counted. So in finish(), m_slowClosedByServer
        // equal to m_slowConnections means the server ended every counted connection.
        if (m_stop.load() && !closed) {
            break;  // cut short by the end of the soak, not by the player
        }
        ++m_slowConnections;
        m_slowClosedByServer += closed ? 1 : 0;
        // Measured from connect to close.
        m_slowLongestHeld = std::max(m_slowLongestHeld, Since(from));
    }
}

void SoakLoad::oversizedClient() {
    for (int kind = 0; !m_stop.load(); ++kind) {
        // The deadline is set before the request, so a request that takes up to 15 s is followed
        // by no pause; otherwise one request goes out per second.
        const auto next = Clock::now() + kOversizedEvery;
        {
            const test::RawHttpClient client(m_options.httpPort);
            client.send(Oversized(kind));  // the server may close before it has all
            // No value means no end within kAnswerWithin, and an empty answer means the server
            // closed without sending anything.
            const auto answer = client.readAll(kAnswerWithin);
            std::lock_guard lock(m_mutex);
            ++m_oversized;
            if (!answer) {
                ++m_oversizedHung;
            } else if (answer->empty()) {
                ++m_oversizedClosed;
            } else if (answer->rfind("HTTP/1.1 4", 0) == 0) {
                ++m_oversizedRefused;
            } else if (m_oversizedOther.empty()) {
                // Keeps only the first unexpected answer, cut at its first carriage return, which
                // is its status line.
                m_oversizedOther = answer->substr(0, answer->find('\r'));
            }
        }
        // Sleeps in 50 ms steps so the stop flag is seen quickly.
        while (!m_stop.load() && Clock::now() < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

std::string SoakLoad::finish() {
    // Threads are joined first, so the counters are final before they are read.
    m_stop.store(true);
    for (std::thread& t : m_threads) {
        t.join();
    }
    m_threads.clear();
    // A non-zero exit code counts as wrk not ending by itself, the same as a time-out.
    const bool wrkEnded = m_wrk.waitForFinished(60000) && m_wrk.exitCode() == 0;
    if (!wrkEnded) {
        m_wrk.kill();
        m_wrk.waitForFinished(5000);
    }
    for (auto& peer : m_peers) {
        ::kill(static_cast<pid_t>(peer->processId()), SIGCONT);
        peer->terminate();
        if (!peer->waitForFinished(10000)) {
            peer->kill();
            peer->waitForFinished(5000);
        }
    }
    std::ostringstream out;
    QFile wrkFile(m_options.work + QStringLiteral("/wrk.txt"));
    const QString wrk =
        wrkFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(wrkFile.readAll()) : QString();
    // Gives "?" when the pattern is absent. wrk's summary has no "Socket errors" or "Non-2xx" line
    // when there were none, so "?" is reported as none and 0.
    const auto grab = [&wrk](const char* pattern) {
        const QRegularExpressionMatch m = QRegularExpression(QLatin1String(pattern)).match(wrk);
        return m.hasMatch() ? m.captured(1).trimmed().toStdString() : std::string("?");
    };
    const std::string requests = grab(R"((\d+) requests in)");
    const std::string socketErrors = grab(R"(Socket errors:([^\n]*))");
    const std::string non2xx = grab(R"(Non-2xx or 3xx responses: (\d+))");
    out << "- status page: " << requests << " requests from " << kBrowsers
        << " paced connections (wrk, " << kPagePause << " ms between requests), latency 50 % "
        << grab(R"(50%\s+(\S+))") << ", 99 % " << grab(R"(99%\s+(\S+))") << ", max "
        << grab(R"(Latency\s+\S+\s+\S+\s+(\S+))")
        << "; socket errors: " << (socketErrors == "?" ? "none" : socketErrors)
        << "; answers other than 2xx/3xx: " << (non2xx == "?" ? "0" : non2xx)
        << (wrkEnded ? "" : " (wrk did not end by itself)") << "\n";
    bool peersOk = m_peers.size() == 2;
    for (std::size_t i = 0; i < m_peers.size(); ++i) {
        QFile f(m_options.work + QStringLiteral("/studio%1.txt").arg(i + 1));
        const QString text =
            f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral(R"(pcm received: (\d+) blocks, (\d+) bytes in ([\d.]+) s)"))
                .match(text);
        // A missing summary line or zero blocks both count as no PCM and make the run unhealthy.
        if (!m.hasMatch() || m.captured(1).toLongLong() == 0) {
            peersOk = false;
            out << "- studio program " << i + 1 << ": received no PCM\n";
            continue;
        }
        // At least 1 s, so the division is safe. For example, 1,764,000 bytes in 10 s gives 176
        // KB/s.
        const double seconds = std::max(1.0, m.captured(3).toDouble());
        out << "- studio program " << i + 1 << (i == 1 ? " (stopped " : "")
            << (i == 1 ? std::to_string(m_peerStops) + " times for " +
                             std::to_string(static_cast<int>(kPeerStoppedFor)) + " s)"
                       : std::string())
            << ": " << m.captured(1).toStdString() << " PCM blocks, "
            << static_cast<int>(m.captured(2).toDouble() / seconds / 1000.0) << " KB/s over "
            << static_cast<int>(seconds) << " s\n";
    }
    std::lock_guard lock(m_mutex);
    out << "- slow clients (a byte every " << kSlowByteEvery.count()
        << " ms): " << m_slowConnections << " connections, " << m_slowClosedByServer
        << " closed by the player, the longest held " << static_cast<int>(m_slowLongestHeld)
        << " s\n"
        << "- oversized requests (100 KB target, 100 KB of header, 50 MB body): " << m_oversized
        << ", " << m_oversizedRefused << " refused with 4xx, " << m_oversizedClosed
        << " closed without an answer, " << m_oversizedHung << " unanswered after "
        << kAnswerWithin.count() / 1000 << " s"
        << (m_oversizedOther.empty() ? std::string() : "; other answer: " + m_oversizedOther)
        << "\n";
    // Healthy also needs at least one slow connection, with every one of them closed by the
    // server.
    m_healthy = wrkEnded && socketErrors == "?" && (non2xx == "?" || non2xx == "0") && peersOk &&
                m_oversizedHung == 0 && m_oversizedOther.empty() && m_slowConnections > 0 &&
                m_slowClosedByServer == m_slowConnections;
    return out.str();
}

}  // namespace qvm::soak
