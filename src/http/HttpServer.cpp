/*
 * Runs an HTTP/1.1 listener on Boost.Asio and Beast. Impl owns the io_context, the acceptor and
 * the threads that run the context. Each accepted connection becomes a Session that reads one
 * request, passes it to the owner's handler, writes the answer and closes. Sockets are made
 * close-on-exec by calling socket and accept4 directly. Impl keeps weak pointers to its sessions
 * under a mutex: admit uses them to close the oldest waiting connection at the limit, and stop
 * uses them to close all. Each Activate builds a fresh Impl; Deactivate stops it, joins its
 * threads and destroys it.
 */
#include "http/HttpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/BeastRequest.h"

namespace qvm {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

QByteArray ToBytes(beast::string_view s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

class HttpServer::Impl {
  public:
    class Session;

    // Relies on m_io being declared before m_acceptor and m_pause, which are built on it. The
    // acceptor and the pause timer share one strand, so their handlers never overlap.
    Impl(const HttpServer& owner)
        : m_owner(owner), m_acceptor(asio::make_strand(m_io)), m_pause(m_acceptor.get_executor()) {}

    bool listen(const QString& address, quint16 port, QString* error);
    void run();
    void stop();
    quint16 port() const { return m_port; }

    const HttpServer& m_owner;
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_pause;  // after a descriptor shortage; on the acceptor's strand
    // The protocol of the bound socket; accepted descriptors are assigned with it, so after the
    // IPv4 fallback they become IPv4 sockets.
    tcp m_protocol = tcp::v6();
    std::vector<std::thread> m_threads;
    quint16 m_port = 0;

    // Open connections, oldest first, for the bound on their number.
    std::mutex m_mutex;
    // Weak pointers, so the list never keeps a finished session alive; expired entries are pruned
    // in admit.
    std::list<std::weak_ptr<Session>> m_sessions;

  private:
    void accept();
    void admit(tcp::socket socket);
};

class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
  public:
    // The deadline timer uses the socket's executor, the connection's own strand, so the session's
    // timer and socket handlers run one at a time.
    Session(Impl& server, tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_deadline(m_socket.get_executor()) {}

    void start() {
        const Limits& limits = m_server.m_owner.m_limits;
        // Each start makes a fresh parser bounded by the owner's limits; one deadline covers
        // reading the whole request, header and body together.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(limits.headerBytes));
        m_parser->body_limit(limits.bodyBytes);
        armDeadline(limits.requestTime);
        http::async_read_header(
            m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    // Whether it still waits for its request (and may make way for another).
    bool waiting() const { return m_waiting.load(std::memory_order_relaxed); }

    // From any thread.
    void close() {
        // Posted to the session's strand, because a handler on another thread may be using the
        // socket.
        asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->shut(); });
    }

  private:
    // Re-arming cancels the earlier wait, whose handler then gets operation_aborted and does
    // nothing; only a real expiry closes the connection.
    void armDeadline(std::chrono::milliseconds time) {
        m_deadline.expires_after(time);
        m_deadline.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->shut();
            }
        });
    }

    void shut() {
        beast::error_code ignored;
        // Cancelling the timer releases its pending handler, and with it that handler's hold on
        // the session.
        m_deadline.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    void onHeader(beast::error_code ec) {
        if (ec) {
            shut();  // unparsable, too large, too slow or gone: no answer
            return;
        }
        const auto& message = m_parser->get();
        // A header that ServedHead refuses also ends the connection without an answer.
        if (!ServedHead(message)) {
            shut();
            return;
        }
        // When the parser still expects body bytes, the body is read with the same parser and
        // bounds before answering.
        if (!m_parser->is_done()) {
            http::async_read(m_socket, m_buffer, *m_parser,
                             [self = shared_from_this()](beast::error_code e, std::size_t) {
                                 if (e) {
                                     self->shut();
                                     return;
                                 }
                                 self->answer(ToBytes(self->m_parser->get().body()));
                             });
            return;
        }
        // When BodyUntilClose holds, the bytes already buffered past the header start the body and
        // the rest is read raw.
        if (BodyUntilClose(*m_parser)) {
            // Read up to the body's bound.
            m_rawBody = QByteArray(static_cast<const char*>(m_buffer.data().data()),
                                   static_cast<qsizetype>(m_buffer.size()));
            m_buffer.consume(m_buffer.size());
            readRawBody();
            return;
        }
        answer({});
    }

    void readRawBody() {
        const std::size_t bound = m_server.m_owner.m_limits.bodyBytes;
        // Reading stops at the body bound, and anything beyond it is cut off. Example: with a
        // bound of 1000 and 1200 bytes read, the first 1000 are answered.
        if (static_cast<std::size_t>(m_rawBody.size()) >= bound) {
            m_rawBody.truncate(static_cast<qsizetype>(bound));
            answer(m_rawBody);
            return;
        }
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](
                                                            beast::error_code ec, std::size_t n) {
            // Bytes are appended before the error is examined. End of stream answers with
            // everything read; any other error closes without an answer.
            self->m_rawBody.append(self->m_chunk.data(), static_cast<qsizetype>(n));
            if (ec == asio::error::eof) {
                self->answer(self->m_rawBody);
            } else if (ec) {
                self->shut();
            } else {
                self->readRawBody();
            }
        });
    }

    // The peer address stays empty when the socket no longer reports its remote end.
    HttpRequest decode(const QByteArray& body) const {
        beast::error_code ec;
        const tcp::endpoint peer = m_socket.remote_endpoint(ec);
        return DecodeRequest(
            m_parser->get(), body,
            ec ? QByteArray() : QByteArray::fromStdString(peer.address().to_string()));
    }

    void answer(const QByteArray& body) {
        // From here on the session no longer counts as waiting, so admit will not evict it while
        // it is being answered.
        m_waiting.store(false, std::memory_order_relaxed);
        HttpRequest request = decode(body);
        HttpResponse response;
        response.Server = m_server.m_owner.m_serverSoftware;
        // A handler exception still gets an answer. A fresh 500 replaces whatever the handler set,
        // keeping only the Server text, with the exception's message as the body.
        try {
            m_server.m_owner.m_handler(request, response);
        } catch (const std::exception& e) {
            response = HttpResponse();
            response.Server = m_server.m_owner.m_serverSoftware;
            response.Code = 500;
            response.ContentText = QByteArray(e.what());
        } catch (...) {
            response = HttpResponse();
            response.Server = m_server.m_owner.m_serverSoftware;
            response.Code = 500;
            response.ContentText = "Internal Server Error";
        }
        WireResponse wire = SerializeResponse(std::move(response));
        // A HEAD answer carries the length of the body it leaves out.
        m_out = request.Command == "HEAD" ? wire.head : wire.head + wire.body;
        // The answer gets its own deadline; re-arming cancels the request deadline.
        armDeadline(m_server.m_owner.m_limits.answerTime);
        asio::async_write(m_socket,
                          asio::buffer(m_out.constData(), static_cast<std::size_t>(m_out.size())),
                          [self = shared_from_this()](beast::error_code, std::size_t) {
                              beast::error_code ignored;
                              self->m_socket.shutdown(tcp::socket::shutdown_send, ignored);
                              self->shut();
                          });
    }

    Impl& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::array<char, 4096> m_chunk{};
    QByteArray m_rawBody;
    QByteArray m_out;
    std::atomic<bool> m_waiting{true};
};

// An empty address listens on the IPv6 any-address. An address that make_address cannot parse
// fails with a message naming it.
bool HttpServer::Impl::listen(const QString& address, quint16 port, QString* error) {
    beast::error_code ec;
    tcp::endpoint endpoint;
    if (address.isEmpty()) {
        endpoint = tcp::endpoint(tcp::v6(), port);
    } else {
        const auto ip = asio::ip::make_address(address.toStdString(), ec);
        if (ec) {
            if (error != nullptr) {
                *error = QStringLiteral("Invalid address %1").arg(address);
            }
            return false;
        }
        endpoint = tcp::endpoint(ip, port);
    }
    // open closes any socket left from an earlier attempt, so it can be called twice; it leaves
    // the failing step's error in ec for the message below.
    const auto open = [this, &ec](const tcp::endpoint& at) {
        ec = {};
        beast::error_code ignored;
        m_acceptor.close(ignored);
        // Asio opens its sockets without close-on-exec: made here, so that no
        // program started meanwhile keeps the port.
        const int fd = ::socket(at.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                at.protocol().protocol());
        if (fd < 0) {
            ec = beast::error_code(errno, asio::error::get_system_category());
            return false;
        }
        // Once assigned, the acceptor owns the descriptor and closes it; only a failed assign
        // leaves it to be closed here.
        m_acceptor.assign(at.protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            return false;
        }
        if (at.protocol() == tcp::v6()) {
            // Every interface: IPv4 clients too, on the same socket.
            m_acceptor.set_option(asio::ip::v6_only(false), ignored);
        }
        // Address reuse lets the port be bound again while connections of an earlier listener are
        // still in TIME_WAIT.
        if (!ec) {
            m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            m_acceptor.bind(at, ec);
        }
        if (!ec) {
            m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        // Recorded even on failure. The fallback call overwrites it, and accept uses it only after
        // a success.
        m_protocol = at.protocol();
        return !ec;
    };
    // A machine without IPv6 listens on every IPv4 interface.
    if (!open(endpoint) && !(address.isEmpty() && open(tcp::endpoint(tcp::v4(), port)))) {
        if (error != nullptr) {
            *error = QString::fromStdString(ec.message());
        }
        return false;
    }
    // Read back from the socket, so a port of 0 reports the one the system chose.
    m_port = m_acceptor.local_endpoint().port();
    return true;
}

void HttpServer::Impl::run() {
    accept();
    // accept is queued before the threads start, so the context has pending work and run does not
    // return at once. At least one thread runs even when the limit is zero or less.
    const int threads = std::max(1, m_owner.m_limits.threads);
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { m_io.run(); });
    }
}

void HttpServer::Impl::accept() {
    // Readiness from Asio, the connection from accept4, so that its socket is
    // close-on-exec from the first instant (Asio's accept would leave a moment
    // in which a program started on another thread inherits it).
    m_acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) {
            return;
        }
        int fd = -1;
        // Retried only when a signal interrupted the call.
        do {
            fd = ::accept4(m_acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
            // The connection stays queued and the socket readable: waiting
            // again at once would spin this thread until a descriptor is free.
            m_pause.expires_after(std::chrono::milliseconds(250));
            m_pause.async_wait([this](beast::error_code e) {
                if (!e) {
                    accept();
                }
            });
            return;
        }
        if (fd >= 0) {
            // Each connection gets a strand of its own, so its handlers never overlap even though
            // several threads run the context.
            tcp::socket socket(asio::make_strand(m_io));
            beast::error_code assigned;
            socket.assign(m_protocol, fd, assigned);
            // A descriptor the socket object cannot take is closed at once, dropping that client.
            if (assigned) {
                ::close(fd);
            } else {
                admit(std::move(socket));
            }
        }
        accept();  // also after EAGAIN (another wake-up took it) or a refused one
    });
}

// Example: with a limit of 8 and 8 live sessions, the oldest one still waiting for its request is
// closed to make room. When all 8 are being answered, none is closed and the list grows to 9.
void HttpServer::Impl::admit(tcp::socket socket) {
    auto session = std::make_shared<Session>(*this, std::move(socket));
    std::shared_ptr<Session> evicted;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Expired entries are pruned first so they do not count against the limit.
        m_sessions.remove_if([](const std::weak_ptr<Session>& s) { return s.expired(); });
        if (static_cast<int>(m_sessions.size()) >= m_owner.m_limits.connections) {
            for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
                std::shared_ptr<Session> oldest = it->lock();
                if (oldest && oldest->waiting()) {
                    evicted = std::move(oldest);
                    m_sessions.erase(it);
                    break;
                }
            }
        }
        m_sessions.push_back(session);
    }
    // Closed after the lock is released; close only posts to that session's strand.
    if (evicted) {
        evicted->close();
    }
    session->start();
}

void HttpServer::Impl::stop() {
    // Closing is posted to the acceptor's strand because an accept handler may be using the
    // acceptor on another thread; cancelling the pause timer keeps it from restarting accept.
    asio::post(m_acceptor.get_executor(), [this] {
        beast::error_code ignored;
        m_pause.cancel();
        m_acceptor.close(ignored);
    });
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& weak : m_sessions) {
            if (const auto session = weak.lock()) {
                session->close();
            }
        }
    }
    // What is still queued (a close, an answer being written) is dropped:
    // the sockets close when the context goes.
    m_io.stop();
    // io_context::stop makes run return in every thread. Joining them all here is what lets
    // Deactivate destroy Impl right after.
    for (std::thread& t : m_threads) {
        t.join();
    }
    m_threads.clear();
}

HttpServer::HttpServer(Handler handler, QByteArray serverSoftware)
    : HttpServer(std::move(handler), std::move(serverSoftware), Limits{}) {}

HttpServer::HttpServer(Handler handler, QByteArray serverSoftware, Limits limits)
    : m_handler(std::move(handler)),
      m_serverSoftware(std::move(serverSoftware)),
      m_limits(limits) {}

HttpServer::~HttpServer() {
    Deactivate();
}

bool HttpServer::Activate(const QString& address, quint16 port, QString* error) {
    // A running server is stopped first, so Activate can be called again with another address or
    // port; if listening then fails, no server runs.
    Deactivate();
    auto impl = std::make_unique<Impl>(*this);
    if (!impl->listen(address, port, error)) {
        return false;
    }
    impl->run();
    m_impl = std::move(impl);
    return true;
}

void HttpServer::Deactivate() {
    if (m_impl) {
        m_impl->stop();
        m_impl.reset();
    }
}

bool HttpServer::Active() const {
    return m_impl != nullptr;
}

quint16 HttpServer::Port() const {
    // 0 while no server is active.
    return m_impl ? m_impl->port() : 0;
}

}  // namespace qvm
