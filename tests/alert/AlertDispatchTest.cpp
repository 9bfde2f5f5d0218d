// The player's alert sink over a real sender and receiver: it reads the
// settings at each alert, posts nothing without a usable address, and says
// so in the log once per address.
#include "alert/AlertDispatch.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QStringList>
#include <thread>

#include "alert/WebhookReceiver.h"
#include "alert/WebhookSender.h"

namespace qvm {
namespace {

using namespace std::chrono_literals;

// Builds an alert with only its kind and channel set; the channel is -1 unless the caller passes
// one.
PlayerAlert Alert(AlertKind kind, int channel = -1) {
    PlayerAlert alert;
    alert.kind = kind;
    alert.channel = channel;
    return alert;
}

// Computes the signature header the test expects, without the sender's help: HMAC-SHA256 of the
// exact body bytes under the secret, hex-encoded and prefixed with "sha256=".
std::string Signature(const std::string& body, const QByteArray& secret) {
    return "sha256=" + QMessageAuthenticationCode::hash(QByteArray::fromStdString(body), secret,
                                                        QCryptographicHash::Sha256)
                           .toHex()
                           .toStdString();
}

TEST(AlertDispatch, PostsWhereTheSettingsSayAtEachAlertAndNowhereElse) {
    test::WebhookReceiver receiver;
    WebhookSenderSettings quick;
    quick.firstRetry = 50ms;
    WebhookSender sender(QStringLiteral("1.2.3"), quick);
    QStringList logged;
    // The log callback appends each line to `logged`, so the test can count lines and compare
    // their text; "studio-1" is checked later as the "player" field of every body.
    AlertDispatch dispatch(sender, {QStringLiteral("studio-1"), QStringLiteral("1.2.3")},
                           [&logged](const QString& text) { logged << text; });

    // Neither this alert nor the next may log anything: the final count expects exactly one line
    // per refused address and no more.
    dispatch.Alert(Alert(AlertKind::Started));  // no settings yet
    PlayerSettings settings;
    dispatch.setSettings(settings);
    // The secret is set on the same object after setSettings; later edits to `settings` reach the
    // dispatch, as the rest of the test relies on, so this alert sees a secret but still no
    // address and nothing is posted.
    settings.AlertSecret = QStringLiteral("unused");
    dispatch.Alert(Alert(AlertKind::Started));  // no address

    // Addresses a hand-edited file may hold: nothing is posted, and each is
    // logged once while it stays, without the address (it may hold a key).
    const QString port = QString::number(receiver.port());
    // A wrong scheme, no scheme, no host, an empty host before a path, a space in the path, and a
    // file scheme.
    const QString refused[] = {
        QStringLiteral("ftp://127.0.0.1:") + port + QStringLiteral("/hook"),
        QStringLiteral("127.0.0.1:") + port + QStringLiteral("/hook"),
        QStringLiteral("http://"),
        QStringLiteral("http:///hook"),
        QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/a hook"),
        QStringLiteral("file:///etc/passwd"),
    };
    for (const QString& address : refused) {
        SCOPED_TRACE(address.toStdString());
        settings.AlertURL = address;
        const qsizetype before = logged.size();
        // Two alerts on different channels for one address still give a single log line: the
        // once-per-address rule does not restart per channel.
        dispatch.Alert(Alert(AlertKind::ChannelError, 0));
        dispatch.Alert(Alert(AlertKind::ChannelError, 1));
        ASSERT_EQ(logged.size(), before + 1);
        EXPECT_EQ(logged.last(), logged.first()) << "the same words for every address";
        // The port is part of three of these addresses; its absence from the log shows the address
        // itself is not written out.
        EXPECT_FALSE(logged.last().contains(port));
    }
    // Both counters are zero: the sender was never handed a post for any of these addresses.
    EXPECT_EQ(sender.counters().queued + sender.counters().delivered, 0u);

    // The settings dialog edits them in place: each alert goes where they
    // say at that moment, signed with the secret of that moment.
    const QString base = QString::fromStdString(receiver.url(""));
    // The surrounding spaces must be trimmed, since the receiver is expected to see the target
    // "/first".
    settings.AlertURL = QStringLiteral(" ") + base + QStringLiteral("/first ");
    settings.AlertSecret = QStringLiteral("k1");
    dispatch.Alert(Alert(AlertKind::SubstituteOnAir, 1));
    // The query string stays part of the posted target.
    settings.AlertURL = base + QStringLiteral("/second?token=x");
    settings.AlertSecret = QStringLiteral("k2");
    dispatch.Alert(Alert(AlertKind::DeviceLost));
    // With an empty secret the post goes out with no signature value.
    settings.AlertSecret.clear();
    dispatch.Alert(Alert(AlertKind::Stopping));
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return posts.size() >= 3; }, 10s));
    // A short pause so that a stray fourth post would have arrived before the count is checked.
    std::this_thread::sleep_for(200ms);

    const std::vector<test::ReceivedPost> posts = receiver.posts();
    ASSERT_EQ(posts.size(), 3u) << "nothing from before the address was usable";
    const struct {
        const char* target;
        const char* event;
        QByteArray secret;
    } expected[] = {
        {"/first", "substitute_on_air", "k1"},
        {"/second?token=x", "device_lost", "k2"},
        {"/second?token=x", "stopping", ""},
    };
    for (std::size_t i = 0; i < posts.size(); ++i) {
        const test::ReceivedPost& post = posts[i];
        SCOPED_TRACE(post.body);
        EXPECT_EQ(post.target, expected[i].target);
        EXPECT_EQ(post.header("X-QVM-Event"), expected[i].event);
        const QJsonObject body =
            QJsonDocument::fromJson(QByteArray::fromStdString(post.body)).object();
        EXPECT_EQ(body.value(QLatin1String("event")).toString(), QLatin1String(expected[i].event));
        EXPECT_EQ(body.value(QLatin1String("player")).toString(), QLatin1String("studio-1"));
        EXPECT_EQ(post.header("X-QVM-Signature"), expected[i].secret.isEmpty()
                                                      ? std::string()
                                                      : Signature(post.body, expected[i].secret));
    }
    // Six lines, one per refused address; the usable addresses add none.
    EXPECT_EQ(logged.size(), std::size(refused)) << "nothing more was logged";

    // The player's figures (for /metrics) are the sender's.
    for (int i = 0; i < 1000 && sender.counters().delivered < 3; ++i) {
        // The sender may count a delivery only after the receiver has recorded the post, so this
        // polls for up to about ten seconds until the third is counted.
        std::this_thread::sleep_for(10ms);
    }
    const AlertFigures figures = dispatch.Figures();
    EXPECT_EQ(figures.delivered, 3u);
    EXPECT_EQ(figures.failed, 0u);
    EXPECT_EQ(figures.dropped, 0u);
    EXPECT_EQ(figures.waiting, 0u);
    // With the receiver hanging, the new alert stays in flight, so `waiting` counts the one being
    // sent as soon as Alert returns.
    receiver.setMode({test::ReceiverMode::Kind::Hang, 0, {}});
    dispatch.Alert(Alert(AlertKind::DeviceBack));
    EXPECT_EQ(dispatch.Figures().waiting, 1u);
}

}  // namespace
}  // namespace qvm
