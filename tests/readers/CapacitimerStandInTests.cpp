#include "tests/support/QtPrinters.h"

#include "tests/readers/CapacitimerStandIn.h"
#include "tests/support/StubEvents.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QWebSocket>

#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

const QHostAddress testAddress(u"192.168.77.4"_s);

// The caller owns the reply, which is also a child of the manager. The manager has to be declared
// first, so that the replies are destroyed before it and not deleted twice.
std::unique_ptr<QNetworkReply> get(QNetworkAccessManager &manager, const CapacitimerStandIn &standIn, const char *path)
{
    return std::unique_ptr<QNetworkReply>(
        manager.get(QNetworkRequest(QUrl(standIn.endpoint() + QString::fromUtf8(path)))));
}

} // namespace

// The stand-in itself: a held poll stays open while a push goes out, then answers the older body.
TEST(CapacitimerStandIn, ServesRoutesHoldsAnswersAndPushes)
{
    CapacitimerStandIn standIn(testAddress);
    ASSERT_TRUE(standIn.isListening());
    ASSERT_TRUE(standIn.webSocket().isListening());
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);

    const auto status = get(manager, standIn, CapacitimerStandIn::statusPath);
    ASSERT_TRUE(processEventsUntil([&] { return status->isFinished(); }));
    // The port was picked by the system, so the body must be made from the listening socket and
    // cannot be a constant.
    EXPECT_EQ(QJsonDocument::fromJson(status->readAll()).object().value(u"wsPort"_s).toInt(), standIn.webSocketPort());

    QWebSocket client;
    QList<QString> pushed;
    // Connected before open(), so that no message can arrive unseen.
    QObject::connect(
        &client, &QWebSocket::textMessageReceived, &client, [&](const QString &text) { pushed.append(text); });
    client.open(QUrl(u"ws://192.168.77.4:%1/"_s.arg(standIn.webSocketPort())));
    ASSERT_TRUE(processEventsUntil([&] { return standIn.webSocket().openConnectionCount() == 1; }));

    // Must come before the request, which would otherwise be answered at once.
    standIn.hold(CapacitimerStandIn::timerPath);
    const auto poll = get(manager, standIn, CapacitimerStandIn::timerPath);
    ASSERT_TRUE(processEventsUntil([&] { return standIn.heldCount(CapacitimerStandIn::timerPath) == 1; }));
    const QJsonObject newer = CapacitimerStandIn::timer(10, false, true);
    standIn.pushTimer(newer);
    ASSERT_TRUE(processEventsUntil([&] { return pushed.size() == 1; }));
    EXPECT_EQ(QJsonDocument::fromJson(pushed[0].toUtf8()).object(),
        (QJsonObject {{u"type"_s, u"timer-update"_s}, {u"data"_s, newer}}));
    // The push has already arrived, so this shows that it neither released nor answered the held
    // poll.
    EXPECT_FALSE(poll->isFinished());

    standIn.release(CapacitimerStandIn::timerPath);
    ASSERT_TRUE(processEventsUntil([&] { return poll->isFinished(); }));
    // The held answer keeps the body from when the request came in, 300 and running, although the
    // push has since changed the route to 10 and paused.
    EXPECT_EQ(QJsonDocument::fromJson(poll->readAll()).object(), CapacitimerStandIn::timer(300, true, false));
    EXPECT_EQ(standIn.heldCount(CapacitimerStandIn::timerPath), 0);

    // A new request after the release gets the pushed body, so holding affected the earlier
    // request alone.
    const auto next = get(manager, standIn, CapacitimerStandIn::timerPath);
    ASSERT_TRUE(processEventsUntil([&] { return next->isFinished(); }));
    EXPECT_EQ(QJsonDocument::fromJson(next->readAll()).object(), newer);

    standIn.script(CapacitimerStandIn::settingsPath, StubHTTPAnswer {500, {}, "down"});
    const auto failed = get(manager, standIn, CapacitimerStandIn::settingsPath);
    ASSERT_TRUE(processEventsUntil([&] { return failed->isFinished(); }));
    EXPECT_EQ(failed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);

    // The log lists requests in the order they came in, and counts the held one and the one
    // answered with 500 like any other.
    EXPECT_EQ(standIn.paths(),
        (QList<QByteArray> {CapacitimerStandIn::statusPath, CapacitimerStandIn::timerPath,
            CapacitimerStandIn::timerPath, CapacitimerStandIn::settingsPath}));
    EXPECT_EQ(standIn.count(CapacitimerStandIn::timerPath), 2);
}
