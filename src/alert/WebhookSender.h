#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace qvm {

// How the sender waits, retries and gives up. The defaults are the player's;
// tests shorten the times.
struct WebhookSenderSettings {
    // Bodies waiting behind the one being sent; a Post past it drops the
    // oldest waiting one.
    int queueLimit = 256;
    // One attempt, from the connect to the end of the answer.
    std::chrono::milliseconds attemptTimeout{5000};
    // Waits between attempts: the first, doubled after each failure up to
    // the longest; an answer from the receiver starts again at the first.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{60000};
    // A body not delivered this long after its Post is dropped: an alert that
    // late is no news.
    std::chrono::milliseconds retryWindow{10 * 60 * 1000};
    // Authorities trusted besides the system's (a station's own, a test's).
    QList<QSslCertificate> extraCaCertificates;
};

// What the sender did, for the health figures. Each counter is written by one
// side under the sender's lock and read anywhere without it: a self-contained
// value that publishes nothing else, so relaxed order is enough.
struct WebhookCounters {
    std::uint64_t delivered = 0;       // answered with a 2xx
    std::uint64_t failedAttempts = 0;  // every attempt that was no 2xx
    std::uint64_t dropped = 0;         // given up: queue full, refused, too old, stopped
    std::uint64_t queued = 0;          // waiting now, the one being sent included
};

class WebhookWorker;

// Posts JSON bodies to webhooks, in the order they were posted, from a thread
// of its own with its own event loop and network access.
//
// A body that fails (no answer in time, a refused connection, 5xx, 408, 429)
// is tried again after the back-off until its retry window ends, and every
// later body waits behind it: a receiver must never hear "device back" before
// "device lost". Any other answer than 2xx, 408 and 429 (3xx included:
// redirects are not followed, so a body never goes anywhere but where it was
// configured) is the receiver's no: the body is dropped at once.
//
// A dropped body is counted, and the next body delivered carries the number
// lost since the one before it (WithDroppedCount: a "dropped" field and a
// note in its summary).
//
// Each post carries Content-Type: application/json, User-Agent:
// QVMirelta/<version>, X-QVM-Event: <event> and, with a secret,
// X-QVM-Signature: sha256=<hex HMAC-SHA256 of the exact body bytes sent,
// keyed with the secret>. https uses the system's authorities; a certificate
// error fails the attempt like any other, it is never ignored.
class WebhookSender {
  public:
    explicit WebhookSender(const QString& version, WebhookSenderSettings settings = {});
    // stop() with no time to deliver what waits.
    ~WebhookSender();
    WebhookSender(const WebhookSender&) = delete;
    WebhookSender& operator=(const WebhookSender&) = delete;

    // Queues a body; never waits for the network. Any thread. Ignored (and
    // counted as dropped) once stop() was called.
    void Post(const QUrl& url, const QByteArray& secret, const QByteArray& event,
              const QByteArray& body);

    // Gives the thread up to `drain` to deliver what waits, then aborts the
    // attempt under way, drops the rest and ends the thread. Returns within
    // `drain` and the abort's few milliseconds, a hanging receiver or not.
    // Returns how many bodies were left undelivered. Call it once, from the
    // thread that made the sender; later calls return 0.
    std::uint64_t stop(std::chrono::milliseconds drain);

    // Any thread.
    WebhookCounters counters() const;

  private:
    friend class WebhookWorker;

    struct Item {
        QUrl url;
        QByteArray secret;
        QByteArray event;
        QByteArray body;
        std::chrono::steady_clock::time_point posted;
    };

    class Thread : public QThread {
      public:
        explicit Thread(WebhookSender& owner) : m_owner(owner) {}

      protected:
        void run() override;

      private:
        WebhookSender& m_owner;
    };

    // Sender thread: the next body to send, if any.
    bool takeNext(Item& item);
    // Sender thread: a body given up, and whether the next delivered one says
    // so.
    void countDropped(std::uint64_t count);
    // Sender thread: the dropped bodies not yet reported, to put into the body
    // about to be sent; `reported` of them are taken off once it is
    // delivered.
    std::uint64_t unreportedDrops();
    void delivered(std::uint64_t reported);
    void setSending(bool sending);
    void publishQueued();  // under m_mutex

    const QByteArray m_userAgent;
    const WebhookSenderSettings m_settings;

    mutable std::mutex m_mutex;
    std::condition_variable m_workerReady;  // m_worker was set
    std::deque<Item> m_queue;               // guarded by m_mutex
    bool m_sending = false;                 // guarded: the worker holds a body
    bool m_wakePending = false;             // guarded: a wake-up is on its way
    bool m_stopped = false;                 // guarded: stop() was called
    std::uint64_t m_unreported = 0;         // guarded: dropped since the last delivery
    WebhookWorker* m_worker = nullptr;      // guarded: lives while the thread runs

    std::atomic<std::uint64_t> m_delivered{0};
    std::atomic<std::uint64_t> m_failedAttempts{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_queued{0};

    Thread m_thread{*this};
};

}  // namespace qvm
