// The webhook sender against a receiver of the test on 127.0.0.1: order and
// exactly-once delivery through hangs, refused connections and errors, the
// bounded queue, refusals and redirects that are not retried, the retry
// window, the signature, the stop bound and https.
#include "alert/WebhookSender.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QSslCertificate>
#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "alert/WebhookReceiver.h"
#include "support/TlsProxy.h"

namespace qvm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::ReceivedPost;
using test::ReceiverMode;
using test::WebhookReceiver;

#if defined(__SANITIZE_THREAD__)
// True in a ThreadSanitizer build; the https test then skips itself.
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// Answers every request with `status` and the given extra headers.
ReceiverMode Answer(int status, test::HeaderList headers = {}) {
    return {ReceiverMode::Kind::Answer, status, std::move(headers)};
}
// Reads each request and never answers it.
const ReceiverMode kHang{ReceiverMode::Kind::Hang, 0, {}};
// Refuses connections; switching to another mode listens again on the same port.
const ReceiverMode kClosed{ReceiverMode::Kind::Closed, 0, {}};

// A compact JSON body whose "n" field ties each received post back to its Post call.
QByteArray Body(int n) {
    return QJsonDocument(QJsonObject{{QStringLiteral("n"), n},
                                     {QStringLiteral("summary"), QStringLiteral("body %1").arg(n)}})
        .toJson(QJsonDocument::Compact);
}

// A body that is not a JSON object yields an empty object.
QJsonObject ObjectOf(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// Returns -1 when the body has no numeric "n".
int NumberOf(const std::string& body) {
    return ObjectOf(body).value(QLatin1String("n")).toInt(-1);
}

std::vector<int> Numbers(const std::vector<std::string>& bodies) {
    std::vector<int> numbers;
    for (const std::string& body : bodies) {
        numbers.push_back(NumberOf(body));
    }
    return numbers;
}

// The numbers of every attempt the receiver read, whatever its answer, in the order recorded.
std::vector<int> Numbers(const std::vector<ReceivedPost>& posts) {
    std::vector<int> numbers;
    for (const ReceivedPost& post : posts) {
        numbers.push_back(NumberOf(post.body));
    }
    return numbers;
}

// Inclusive at both ends: Range(6, 8) is {6, 7, 8}; empty when from > to.
std::vector<int> Range(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n <= to; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

// The number of drops the delivered bodies reported, added up.
std::int64_t ReportedDrops(const std::vector<std::string>& bodies) {
    // A body without "dropped" adds 0.
    std::int64_t sum = 0;
    for (const std::string& body : bodies) {
        sum += ObjectOf(body).value(QLatin1String("dropped")).toInteger(0);
    }
    return sum;
}

// Polls every 5 ms; returns true without sleeping when done() already holds.
bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Short waits, so that a test sees many attempts; the attempt's bound is
// long enough that a loaded machine answers a loopback post well within it.
WebhookSenderSettings Quick() {
    WebhookSenderSettings s;
    s.attemptTimeout = 1500ms;
    s.firstRetry = 50ms;
    s.longestRetry = 200ms;
    s.retryWindow = 60s;
    return s;
}

// Appears in the User-Agent header checked below.
const QString kVersion = QStringLiteral("9.8.7");
// Sent as the X-QVM-Event header of every post.
const QByteArray kEvent = QByteArrayLiteral("test_event");

class WebhookSenderTest : public ::testing::Test {
  protected:
    void post(WebhookSender& sender, int n, const QByteArray& secret = QByteArray(),
              const std::string& path = "/hook") {
        // Posts body n to the fixture's receiver at `path`; an empty secret gives posts with no
        // signature value.
        sender.Post(QUrl(QString::fromStdString(receiver.url(path))), secret, kEvent, Body(n));
    }
    std::size_t postsOf(int n) const {
        // Counts every attempt carrying body n, answered or not.
        const std::vector<int> numbers = Numbers(receiver.posts());
        return static_cast<std::size_t>(std::count(numbers.begin(), numbers.end(), n));
    }

    WebhookReceiver receiver;
};

TEST_F(WebhookSenderTest, EveryBodyArrivesOnceInOrderThroughHangsRefusalsAndErrors) {
    // A secret with a space and bytes above 0x7F, so the receiver's HMAC must match over raw
    // bytes.
    const QByteArray secret = QByteArrayLiteral("s3cret \xc3\xa4");
    receiver.setMode(kHang);
    WebhookSender sender(kVersion, Quick());
    for (int n = 1; n <= 3; ++n) {
        post(sender, n, secret);
    }
    // Two posts mean body 1 hung past the 1500 ms attempt bound and was read again.
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return posts.size() >= 2; }, 10s))
        << "the first body hangs, times out and is tried again";

    // Refused connections never reach the receiver, so only the sender's failedAttempts shows
    // them.
    receiver.setMode(kClosed);
    const std::uint64_t failedBefore = sender.counters().failedAttempts;
    post(sender, 4, secret);
    post(sender, 5, secret);
    ASSERT_TRUE(
        WaitUntil([&] { return sender.counters().failedAttempts >= failedBefore + 3; }, 10s))
        << "refused connections are tried again";

    receiver.setMode(Answer(500));
    post(sender, 6, secret);
    // Two 500 answers show that an error status is retried like a hang.
    ASSERT_TRUE(receiver.waitFor(
        [](const auto& posts) {
            return std::count_if(posts.begin(), posts.end(),
                                 [](const ReceivedPost& p) { return p.status == 500; }) >= 2;
        },
        10s));

    receiver.setMode(Answer(200));
    post(sender, 7, secret);
    post(sender, 8, secret);
    // Eight deliveries in all, one per body posted.
    ASSERT_TRUE(WaitUntil([&] { return sender.counters().delivered == 8; }, 15s))
        << sender.counters().delivered;

    EXPECT_EQ(Numbers(receiver.acceptedBodies()), Range(1, 8)) << "each once, in order";
    const std::vector<ReceivedPost> posts = receiver.posts();
    const std::vector<int> tried = Numbers(posts);
    // Sorted attempt numbers show that every attempt at a body comes before any attempt at the
    // next one.
    EXPECT_TRUE(std::is_sorted(tried.begin(), tried.end()))
        << "no body is sent before the one ahead of it is delivered";
    const WebhookCounters counters = sender.counters();
    // Posts answered with anything but 200: the hung ones, recorded with status 0, and the 500s.
    const auto unanswered = std::count_if(posts.begin(), posts.end(),
                                          [](const ReceivedPost& p) { return p.status != 200; });
    // Besides the unanswered posts the receiver saw, two refused connections
    // at least (the third failure waited for above may be the last hang).
    EXPECT_GE(counters.failedAttempts, static_cast<std::uint64_t>(unanswered) + 2);
    EXPECT_EQ(counters.dropped, 0u);
    // Zero queued: nothing waits and nothing is in flight.
    EXPECT_EQ(counters.queued, 0u);

    // Every attempt carries the headers, and a signature the receiver can
    // check with its own HMAC over the bytes it got.
    for (const ReceivedPost& p : posts) {
        SCOPED_TRACE(p.body);
        EXPECT_EQ(p.method, "POST");
        EXPECT_EQ(p.target, "/hook");
        EXPECT_EQ(p.header("Content-Type"), "application/json");
        // The User-Agent is built from the version handed to the sender.
        EXPECT_EQ(p.header("User-Agent"), "QVMirelta/9.8.7");
        EXPECT_EQ(p.header("X-QVM-Event"), "test_event");
        const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString(p.body),
                                                                secret, QCryptographicHash::Sha256);
        EXPECT_EQ(p.header("X-QVM-Signature"), "sha256=" + mac.toHex().toStdString());
    }
}

TEST_F(WebhookSenderTest, PostNeverWaitsAndTheQueueKeepsItsBound) {
    receiver.setMode(kHang);
    WebhookSenderSettings settings;  // the player's queue of 256
    // The 2000 ms bound keeps body 0 in flight while the 1000 posts go in.
    settings.attemptTimeout = 2000ms;
    settings.firstRetry = 50ms;
    WebhookSender sender(kVersion, settings);
    post(sender, 0);
    // Body 0 is now in flight and hanging.
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return posts.size() == 1; }, 10s));
    const QUrl url(QString::fromStdString(receiver.url()));
    std::vector<QByteArray> bodies;
    // The bodies are built before the clock starts, so only Post is timed.
    for (int n = 1; n <= 1000; ++n) {
        bodies.push_back(Body(n));
    }
    const auto start = Clock::now();
    for (const QByteArray& body : bodies) {
        sender.Post(url, QByteArray(), kEvent, body);
    }
    const auto took = Clock::now() - start;
    // A Post that waited for the hanging receiver would take seconds.
    EXPECT_LT(took, 500ms) << "1000 posts took "
                           << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
    const WebhookCounters full = sender.counters();
    EXPECT_EQ(full.queued, 257u) << "256 waiting and the one being sent";
    // 1000 posts against 256 places: 1000 - 256 = 744 are dropped, and the oldest waiting ones,
    // bodies 1 to 744, are the ones lost.
    EXPECT_EQ(full.dropped, 744u);

    receiver.setMode(Answer(200));
    // Once answers come, body 0's retry and the 256 waiting bodies are delivered: 257 in all.
    ASSERT_TRUE(WaitUntil([&] { return sender.counters().delivered == 257; }, 60s))
        << sender.counters().delivered;
    const std::vector<std::string> accepted = receiver.acceptedBodies();
    // The expected order: 0, then 745 to 1000.
    std::vector<int> expected = Range(745, 1000);
    expected.insert(expected.begin(), 0);
    EXPECT_EQ(Numbers(accepted), expected) << "the oldest waiting ones were dropped";
    // The hanging one, delivered at last, says how many were lost, and only
    // it.
    EXPECT_EQ(ObjectOf(accepted.front()).value(QLatin1String("dropped")).toInteger(), 744);
    // The total is also 744, so no later body repeats the count.
    EXPECT_EQ(ReportedDrops(accepted), 744);
    EXPECT_EQ(sender.counters().queued, 0u);
}

TEST_F(WebhookSenderTest, ANoFromTheReceiverIsNotRetriedNorIsARedirectFollowed) {
    // A second receiver as the redirect target; it must never see a request.
    WebhookReceiver elsewhere;
    const test::HeaderList toElsewhere = {{"Location", elsewhere.url("/elsewhere")}};
    const struct {
        const char* what;
        ReceiverMode mode;
        bool retried;
    } cases[] = {
        {"400", Answer(400), false},
        {"401", Answer(401), false},
        {"404", Answer(404), false},
        {"410", Answer(410), false},
        {"301 elsewhere", Answer(301, toElsewhere), false},
        {"302 elsewhere", Answer(302, toElsewhere), false},
        {"307 elsewhere", Answer(307, toElsewhere), false},
        {"308 elsewhere", Answer(308, toElsewhere), false},
        {"408", Answer(408), true},
        {"429", Answer(429), true},
        {"500", Answer(500), true},
        {"503", Answer(503), true},
    };
    WebhookSender sender(kVersion, Quick());
    int n = 0;
    // Each case posts a fresh n through the same sender, so counters are compared with those read
    // just before its post.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        receiver.setMode(c.mode);
        const WebhookCounters before = sender.counters();
        post(sender, n);
        if (c.retried) {
            // Three attempts show the status is retried; answering 200 afterwards must deliver the
            // body without a drop.
            ASSERT_TRUE(WaitUntil([&] { return postsOf(n) >= 3; }, 10s)) << postsOf(n);
            receiver.setMode(Answer(200));
            ASSERT_TRUE(WaitUntil(
                [&] { return sender.counters().delivered == before.delivered + 1; }, 10s));
            EXPECT_EQ(sender.counters().dropped, before.dropped);
        } else {
            // A refused or redirected body is dropped after one attempt, which still counts as a
            // failed attempt.
            ASSERT_TRUE(
                WaitUntil([&] { return sender.counters().dropped == before.dropped + 1; }, 10s));
            // Several back-off periods: a retry would have come by now.
            std::this_thread::sleep_for(400ms);
            EXPECT_EQ(postsOf(n), 1u);
            EXPECT_EQ(sender.counters().failedAttempts, before.failedAttempts + 1);
        }
    }
    EXPECT_TRUE(elsewhere.posts().empty()) << "a body went where it was redirected";
    // The first body delivered after the refusals says they were lost.
    const std::vector<std::string> accepted = receiver.acceptedBodies();
    ASSERT_FALSE(accepted.empty());
    // The eight refused and redirected cases come first, so the first accepted body, that of the
    // 408 case, reports 8 drops, and the total shows no other body reports any.
    EXPECT_EQ(ObjectOf(accepted.front()).value(QLatin1String("dropped")).toInteger(), 8);
    EXPECT_EQ(ReportedDrops(accepted), 8);
}

TEST_F(WebhookSenderTest, ABodyIsDroppedWhenItsRetryWindowEnds) {
    receiver.setMode(Answer(503));
    WebhookSenderSettings settings = Quick();
    // A 1500 ms window against back-offs of 50 to 200 ms leaves room for several attempts before
    // the drop.
    settings.retryWindow = 1500ms;
    WebhookSender sender(kVersion, settings);
    const auto start = Clock::now();
    post(sender, 1);
    ASSERT_TRUE(WaitUntil([&] { return sender.counters().dropped == 1; }, 10s));
    // The drop comes no sooner than the window allows.
    EXPECT_GE(Clock::now() - start, 1500ms) << "tried for its whole window";
    EXPECT_GE(postsOf(1), 3u);

    receiver.setMode(Answer(200));
    post(sender, 2);
    ASSERT_TRUE(WaitUntil([&] { return sender.counters().delivered == 1; }, 10s));
    const std::vector<std::string> accepted = receiver.acceptedBodies();
    ASSERT_EQ(Numbers(accepted), std::vector<int>{2});
    // Body 2, the first delivered after the drop, reports it.
    EXPECT_EQ(ObjectOf(accepted.front()).value(QLatin1String("dropped")).toInteger(), 1);
}

TEST_F(WebhookSenderTest, StopKeepsItsBoundWhileTheReceiverHangsAndDeliversWhenItAnswers) {
    WebhookSenderSettings settings = Quick();
    settings.attemptTimeout = 60s;  // only stop() ends the hanging attempt
    {
        receiver.setMode(kHang);
        WebhookSender sender(kVersion, settings);
        for (int n = 1; n <= 3; ++n) {
            post(sender, n);
        }
        // Body 1 hangs; bodies 2 and 3 wait behind it.
        ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return posts.size() == 1; }, 10s));
        const auto start = Clock::now();
        // stop returns how many bodies it could not deliver within its bound.
        EXPECT_EQ(sender.stop(500ms), 3u) << "the hanging one and the two behind it";
        const auto took = Clock::now() - start;
        // The 500 ms bound is used in full, since the attempt's own 60 s bound is far off.
        EXPECT_GE(took, 450ms) << "it had its time to deliver";
        EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<milliseconds>(took).count();
        WebhookCounters counters = sender.counters();
        EXPECT_EQ(counters.dropped, 3u);
        EXPECT_EQ(counters.queued, 0u);
        EXPECT_EQ(counters.delivered, 0u);

        post(sender, 4);
        // A post after stop is counted as dropped at once: the 3 earlier drops plus this one.
        EXPECT_EQ(sender.counters().dropped, 4u) << "a post after the stop";
        // A second stop finds nothing left to deliver.
        EXPECT_EQ(sender.stop(500ms), 0u);
    }
    {
        // The destructor gives no time at all.
        std::optional<WebhookSender> sender;
        sender.emplace(kVersion, settings);
        post(*sender, 5);
        // The fixture's receiver already holds body 1's post, so two means body 5 is in flight and
        // hanging.
        ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return posts.size() == 2; }, 10s));
        const auto start = Clock::now();
        sender.reset();
        // Destruction ends the hanging attempt well within a second despite the 60 s attempt
        // bound.
        EXPECT_LT(Clock::now() - start, 1000ms);
    }
    {
        // At shutdown, what waits is delivered within the bound.
        receiver.setMode(Answer(200));
        WebhookSender sender(kVersion, settings);
        for (int n = 6; n <= 8; ++n) {
            post(sender, n);
        }
        const auto start = Clock::now();
        // stop returns 0 as soon as the three bodies are delivered, well before its 5 s bound.
        EXPECT_EQ(sender.stop(5s), 0u);
        EXPECT_LT(Clock::now() - start, 4s) << "it ends once nothing waits";
        EXPECT_EQ(sender.counters().delivered, 3u);
        EXPECT_EQ(Numbers(receiver.acceptedBodies()), Range(6, 8));
    }
}

// https with the system's authorities, and with an authority trusted besides
// them: a certificate that does not check out fails the attempt (retried, as
// the station may be fixing it), and no request reaches the receiver.
TEST_F(WebhookSenderTest, HttpsIsDeliveredOnlyToACertificateThatChecksOut) {
    if (kUnderThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer cannot follow QProcess's clone() (the TLS proxy)";
    }
    receiver.setMode(Answer(200));
    test::Certificates certificates;
    const test::CertificateFiles station =
        certificates.signedByAuthority("webhook", "IP:127.0.0.1,DNS:localhost");
    const test::CertificateFiles other =
        certificates.signedByAuthority("other", "DNS:hooks.example.org");
    const test::CertificateFiles self = certificates.selfSigned("self", "IP:127.0.0.1");
    ASSERT_TRUE(certificates.error().empty()) << certificates.error();
    // Each proxy ends TLS in front of the same plain receiver, so its records show which requests
    // got through.
    test::TlsProxy stationProxy(station, receiver.port());
    test::TlsProxy otherProxy(other, receiver.port());
    test::TlsProxy selfProxy(self, receiver.port());
    for (test::TlsProxy* proxy : {&stationProxy, &otherProxy, &selfProxy}) {
        ASSERT_TRUE(proxy->start()) << proxy->error();
    }
    const QList<QSslCertificate> authority =
        QSslCertificate::fromPath(QString::fromStdString(certificates.authority()));
    // Exactly one certificate, the test authority, which a case may trust besides the system's
    // authorities.
    ASSERT_EQ(authority.size(), 1);
    // Only the station's certificate, checked against the trusted test authority, gets a body
    // delivered, whether reached by IP address or by the name localhost.
    const struct {
        const char* what;
        bool trustAuthority;
        std::string url;
        bool delivered;
    } cases[] = {
        {"its authority trusted", true, stationProxy.url("/hook"), true},
        {"by its name", true, stationProxy.url("/hook", "localhost"), true},
        {"the system's authorities only", false, stationProxy.url("/hook"), false},
        {"for another host", true, otherProxy.url("/hook"), false},
        {"self-signed", true, selfProxy.url("/hook"), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        WebhookSenderSettings settings = Quick();
        if (c.trustAuthority) {
            settings.extraCaCertificates = authority;
        }
        // A fresh sender per case starts its counters at zero.
        WebhookSender sender(kVersion, settings);
        const std::size_t before = receiver.posts().size();
        // The secret "k" only makes the posts signed.
        sender.Post(QUrl(QString::fromStdString(c.url)), "k", kEvent, Body(n));
        if (c.delivered) {
            ASSERT_TRUE(WaitUntil([&] { return sender.counters().delivered == 1; }, 10s));
            EXPECT_EQ(postsOf(n), 1u);
        } else {
            // Two failed attempts show a certificate failure is retried rather than dropped, while
            // the receiver's record count stays where it was.
            ASSERT_TRUE(WaitUntil([&] { return sender.counters().failedAttempts >= 2; }, 10s));
            EXPECT_EQ(sender.counters().delivered, 0u);
            EXPECT_EQ(receiver.posts().size(), before) << "a request got through";
        }
    }
}

}  // namespace
}  // namespace qvm
