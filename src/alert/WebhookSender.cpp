/*
 * Posts webhook bodies one at a time from a queue, on a thread of its own. Post can run on any
 * thread: it appends under m_mutex, drops the oldest entry when the queue is full, and schedules a
 * single queued wake of the worker. The worker takes one item with takeNext, posts it in attempt,
 * and in answered decides whether to deliver, retry with a doubling back-off, or drop. Drops are
 * counted and reported as "dropped" in the next body sent. stop asks the worker to drain until a
 * deadline, waits for the thread, and counts whatever is left as dropped.
 */
#include "alert/WebhookSender.h"

#include <QDeadlineTimer>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "alert/AlertBody.h"

namespace qvm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What stop() allows beyond its drain for the abort and the thread's end.
constexpr milliseconds kQuitGrace{2000};

enum class Outcome { Delivered, Retry, Refused };

// 2xx is delivered. No status, 408, 429 and 5xx are retried. Any 3xx or other 4xx is refused,
// since redirects are not followed.
Outcome OutcomeOf(int status) {
    if (status >= 200 && status < 300) {
        return Outcome::Delivered;
    }
    // No status: refused, timed out, hung up, TLS failed.
    if (status == 0 || status == 408 || status == 429 || status >= 500) {
        return Outcome::Retry;
    }
    return Outcome::Refused;
}

// Clamps to between 0 and 24 hours, so -5 ms becomes 0 and a huge setting still fits the int that
// QTimer takes.
int Milliseconds(milliseconds duration) {
    return static_cast<int>(
        std::clamp<milliseconds::rep>(duration.count(), 0, milliseconds::rep{24} * 3600 * 1000));
}

}  // namespace

// Lives on the sender's thread, from its start to its end: the network access,
// the body being sent and the timers of its attempt, back-off and drain.
class WebhookWorker : public QObject {
  public:
    explicit WebhookWorker(WebhookSender& owner) : m_owner(owner) {
        const WebhookSenderSettings& s = owner.m_settings;
        m_nextDelay = s.firstRetry;
        // Setting the authorities ends Qt's loading of the system's on demand,
        // so they are named here with the extra ones.
        if (!s.extraCaCertificates.isEmpty()) {
            // Only when extra authorities are given. Otherwise m_ssl stays empty and each request
            // keeps Qt's default configuration.
            m_ssl = QSslConfiguration::defaultConfiguration();
            m_ssl->setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                     s.extraCaCertificates);
        }
        // Each timer fires once and is started again for every attempt, back-off or drain.
        for (QTimer* timer : {&m_attemptTimer, &m_retryTimer, &m_drainTimer}) {
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
        }
        connect(&m_attemptTimer, &QTimer::timeout, this, [this] {
            if (m_reply) {
                m_reply->abort();  // finishes it with no status: a failed attempt
            }
        });
        connect(&m_retryTimer, &QTimer::timeout, this, [this] { attempt(); });
        connect(&m_drainTimer, &QTimer::timeout, this, [this] { quit(); });
    }

    ~WebhookWorker() override {
        // The replies die with the network access, the member destroyed last:
        // none may call back into a worker whose timers are gone.
        m_quitting = true;
        // Disconnecting before the abort keeps the finished signal that abort emits from reaching
        // answered.
        for (QNetworkReply* reply : m_network.findChildren<QNetworkReply*>()) {
            reply->disconnect(this);
            reply->abort();
        }
    }

    void wake() {
        {
            const std::lock_guard lock(m_owner.m_mutex);
            // Clearing the flag before pump lets a Post that arrives during pump schedule a new
            // wake, so no item is left waiting.
            m_owner.m_wakePending = false;
        }
        pump();
    }

    void drain(Clock::time_point deadline) {
        m_draining = true;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        // When the deadline has already passed, the worker quits at once and drops everything
        // waiting. Otherwise the drain timer bounds how long sending goes on.
        if (left <= milliseconds::zero()) {
            quit();
            return;
        }
        m_drainTimer.start(Milliseconds(left));
        pump();
    }

  private:
    // Starts the next body unless one is being sent or waits for its retry.
    void pump() {
        // One body at a time: while m_current holds one, whether being sent or waiting to be
        // retried, new posts stay in the queue.
        if (m_quitting || m_current) {
            return;
        }
        WebhookSender::Item item;
        if (!m_owner.takeNext(item)) {
            // An empty queue during a drain means everything has been handled.
            if (m_draining) {
                quit();
            }
            return;
        }
        m_current = std::move(item);
        attempt();
    }

    void attempt() {
        if (!m_current || m_quitting) {
            return;
        }
        const WebhookSenderSettings& s = m_owner.m_settings;
        // The window counts from Post, so time spent queued counts too. With a 10-minute window, a
        // body queued for 11 minutes is dropped without any attempt.
        if (Clock::now() - m_current->posted >= s.retryWindow) {
            finishCurrent(false);
            return;
        }
        // Read again at every attempt, so a retry also reports drops that happened since the
        // previous attempt. m_reported remembers exactly what this body claims.
        m_reported = m_owner.unreportedDrops();
        const QByteArray bytes = WithDroppedCount(m_current->body, m_reported);
        QNetworkRequest request(m_current->url);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        request.setHeader(QNetworkRequest::UserAgentHeader, m_owner.m_userAgent);
        request.setRawHeader(QByteArrayLiteral("X-QVM-Event"), m_current->event);
        if (!m_current->secret.isEmpty()) {
            // The signature is the HMAC of the exact bytes sent, dropped count included.
            request.setRawHeader(QByteArrayLiteral("X-QVM-Signature"),
                                 QByteArrayLiteral("sha256=") +
                                     QMessageAuthenticationCode::hash(bytes, m_current->secret,
                                                                      QCryptographicHash::Sha256)
                                         .toHex());
        }
        // A 3xx is an answer, not a place to send the body to.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // Nothing from the receiver is kept: no cache entry is saved, and no cookies are stored or
        // sent.
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        if (m_ssl) {
            request.setSslConfiguration(*m_ssl);
        }
        QNetworkReply* reply = m_network.post(request, bytes);
        m_reply = reply;
        // The answer's body means nothing to us; reading it keeps a talkative
        // receiver from filling memory until the attempt's time ends.
        connect(reply, &QNetworkReply::readyRead, this, [reply] { reply->readAll(); });
        // Runs whenever the reply ends: a success, an HTTP error, a network failure, or an abort
        // by the attempt timer.
        connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
        m_attemptTimer.start(Milliseconds(s.attemptTimeout));
    }

    void answered(QNetworkReply* reply) {
        // Every reply is deleted later, even a stale one.
        reply->deleteLater();
        // A reply that is no longer m_reply, such as one that quit aborted, changes nothing.
        if (reply != m_reply || m_quitting) {
            return;
        }
        m_reply = nullptr;
        m_attemptTimer.stop();
        // Without an HTTP status, toInt gives 0, which OutcomeOf retries.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const Outcome outcome = OutcomeOf(status);
        const WebhookSenderSettings& s = m_owner.m_settings;
        if (outcome == Outcome::Delivered) {
            m_nextDelay = s.firstRetry;
            finishCurrent(true);
            return;
        }
        // Counts every failed attempt, whether it will be retried or is refused.
        m_owner.m_failedAttempts.fetch_add(1, std::memory_order_relaxed);
        if (outcome == Outcome::Refused) {
            // The next body starts its back-off from firstRetry again.
            m_nextDelay = s.firstRetry;
            finishCurrent(false);
            return;
        }
        m_retryTimer.start(Milliseconds(m_nextDelay));
        // With firstRetry at 1 s and longestRetry at 60 s, the waits are 1, 2, 4 and so on up to
        // 32 s, then 60 s each time. The body stays in m_current until the retry timer calls
        // attempt.
        m_nextDelay = std::min(m_nextDelay * 2, s.longestRetry);
    }

    // The current body is done with: delivered, or dropped. Then the next.
    void finishCurrent(bool delivered) {
        if (delivered) {
            // Clears only the drops this body reported. Drops counted after its attempt began
            // remain for the next body.
            m_owner.delivered(m_reported);
        } else {
            // Raises the unreported count, so the next body that is sent says one more alert was
            // lost.
            m_owner.countDropped(1);
        }
        m_current.reset();
        // The flag is cleared before pump, and takeNext sets it again if another item is waiting.
        m_owner.setSending(false);
        pump();
    }

    // The drain's time is up, or nothing is left: what waits is dropped.
    void quit() {
        // quit can be reached from the drain timer, drain and pump, but its work runs once.
        if (m_quitting) {
            return;
        }
        m_quitting = true;
        m_drainTimer.stop();
        m_retryTimer.stop();
        m_attemptTimer.stop();
        if (m_reply) {
            m_reply->abort();
            m_reply = nullptr;
        }
        if (m_current) {
            m_current.reset();
            m_owner.countDropped(1);
            m_owner.setSending(false);
        }
        WebhookSender::Item item;
        // Each takeNext sets the sending flag, so setSending(false) follows each one to keep the
        // queued figure right.
        while (m_owner.takeNext(item)) {
            m_owner.countDropped(1);
            m_owner.setSending(false);
        }
        // Ends exec() in Thread::run, which then clears m_worker.
        thread()->quit();
    }

    WebhookSender& m_owner;
    QNetworkAccessManager m_network;
    std::optional<QSslConfiguration> m_ssl;
    std::optional<WebhookSender::Item> m_current;
    QPointer<QNetworkReply> m_reply;
    QTimer m_attemptTimer;
    QTimer m_retryTimer;
    QTimer m_drainTimer;
    milliseconds m_nextDelay{};
    std::uint64_t m_reported = 0;  // drops the current attempt's body reports
    bool m_draining = false;
    bool m_quitting = false;
};

WebhookSender::WebhookSender(const QString& version, WebhookSenderSettings settings)
    : m_userAgent(QByteArrayLiteral("QVMirelta/") + version.toUtf8()),
      m_settings(std::move(settings)) {
    m_thread.setObjectName(QStringLiteral("webhook"));
    m_thread.start();
    // The thread makes its worker first thing; Post needs it to wake it.
    std::unique_lock lock(m_mutex);
    // Also stops waiting once the thread has finished, rather than waiting for a worker that will
    // not come.
    m_workerReady.wait(lock, [this] { return m_worker != nullptr || m_thread.isFinished(); });
}

WebhookSender::~WebhookSender() {
    // A zero drain makes the worker quit at once. If stop already ran, this call returns 0 and
    // does nothing.
    stop(milliseconds::zero());
    m_thread.wait();
}

void WebhookSender::Thread::run() {
    // The worker lives on run's stack, so it and its timers and network access are created and
    // destroyed on the sender's thread.
    WebhookWorker worker(m_owner);
    {
        const std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_worker = &worker;
    }
    m_owner.m_workerReady.notify_all();
    exec();
    const std::lock_guard lock(m_owner.m_mutex);
    // Cleared under the lock, so later calls to Post and stop see no worker.
    m_owner.m_worker = nullptr;
}

void WebhookSender::Post(const QUrl& url, const QByteArray& secret, const QByteArray& event,
                         const QByteArray& body) {
    const std::lock_guard lock(m_mutex);
    // Counted as dropped but not as unreported, since no later body will be sent to report it.
    if (m_stopped || m_worker == nullptr) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A queueLimit below 1 counts as 1. With a limit of 100, the 101st post drops the oldest
    // entry, and the next delivered body reports that drop.
    if (m_queue.size() >= static_cast<std::size_t>(std::max(1, m_settings.queueLimit))) {
        m_queue.pop_front();
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        ++m_unreported;
    }
    m_queue.push_back(Item{url, secret, event, body, Clock::now()});
    publishQueued();
    // Only one wake is pending at a time, and pump takes every queued body in turn anyway.
    if (!m_wakePending) {
        m_wakePending = true;
        WebhookWorker* worker = m_worker;
        QMetaObject::invokeMethod(
            worker, [worker] { worker->wake(); }, Qt::QueuedConnection);
    }
}

std::uint64_t WebhookSender::stop(milliseconds drain) {
    // The return value counts drops from this moment on, including those made during the drain.
    const std::uint64_t droppedBefore = m_dropped.load(std::memory_order_relaxed);
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped) {
            return 0;
        }
        m_stopped = true;
        if (m_worker != nullptr) {
            WebhookWorker* worker = m_worker;
            const Clock::time_point deadline = Clock::now() + drain;
            QMetaObject::invokeMethod(
                worker, [worker, deadline] { worker->drain(deadline); }, Qt::QueuedConnection);
        }
    }
    // Waits for the drain plus kQuitGrace.
    if (!m_thread.wait(QDeadlineTimer(Milliseconds(drain + kQuitGrace)))) {
        // Cannot happen: the worker aborts what it sends and quits. Never
        // leave a running thread behind the object.
        m_thread.quit();
        m_thread.wait();
    }
    const std::lock_guard lock(m_mutex);
    // Bodies still queued once the thread has ended are counted here.
    m_dropped.fetch_add(m_queue.size(), std::memory_order_relaxed);
    m_queue.clear();
    m_sending = false;
    publishQueued();
    return m_dropped.load(std::memory_order_relaxed) - droppedBefore;
}

WebhookCounters WebhookSender::counters() const {
    return {m_delivered.load(std::memory_order_relaxed),
            m_failedAttempts.load(std::memory_order_relaxed),
            m_dropped.load(std::memory_order_relaxed), m_queued.load(std::memory_order_relaxed)};
}

bool WebhookSender::takeNext(Item& item) {
    const std::lock_guard lock(m_mutex);
    if (m_queue.empty()) {
        return false;
    }
    item = std::move(m_queue.front());
    m_queue.pop_front();
    // Set under the same lock as the pop, so the queued figure does not dip while an item moves
    // from the queue to the worker.
    m_sending = true;
    publishQueued();
    return true;
}

void WebhookSender::countDropped(std::uint64_t count) {
    const std::lock_guard lock(m_mutex);
    m_dropped.fetch_add(count, std::memory_order_relaxed);
    m_unreported += count;
}

std::uint64_t WebhookSender::unreportedDrops() {
    const std::lock_guard lock(m_mutex);
    return m_unreported;
}

void WebhookSender::delivered(std::uint64_t reported) {
    const std::lock_guard lock(m_mutex);
    m_delivered.fetch_add(1, std::memory_order_relaxed);
    // The min keeps m_unreported from going below zero.
    m_unreported -= std::min(reported, m_unreported);
}

void WebhookSender::setSending(bool sending) {
    const std::lock_guard lock(m_mutex);
    m_sending = sending;
    publishQueued();
}

void WebhookSender::publishQueued() {
    // Callers hold m_mutex. Three bodies waiting and one being sent give 4.
    m_queued.store(m_queue.size() + (m_sending ? 1 : 0), std::memory_order_relaxed);
}

}  // namespace qvm
