// Proves the Stagetimer stand-in is the real protocol: a plain WebSocket, with no socket.io
// code of ours in between, sees Engine.IO 4 and socket.io packets exactly as the service sends
// them, and the room key guards both the HTTP API and the stream.
#include "tests/support/QtPrinters.h"

#include "tests/readers/StagetimerStandIn.h"
#include "tests/support/StubEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QStringList>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace veltrane::testing;

namespace {

// A WebSocket that records every text message it receives.
class RawSocket {
public:
    // The handler is connected before open(), so the first packet is recorded too. open() returns
    // at once; messages arrive while some later wait runs the event loop.
    explicit RawSocket(const QString &url)
    {
        socket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
            [this](const QString &text) { m_messages.append(text); });
        socket.open(QUrl(url));
    }

    // The next message beginning with `prefix`; the messages before it are passed over.
    std::optional<QString> next(const QString &prefix)
    {
        std::optional<QString> found;
        processEventsUntil([&] {
            // Messages recorded during an earlier wait are looked through before new ones are
            // awaited. The index moves past the match as well: with "0{…}" and "40{…}" recorded,
            // next("40") skips the first, returns the second, and a repeated call waits for
            // another.
            while (!found && m_read < m_messages.size()) {
                const QString &message = m_messages.at(m_read++);
                if (message.startsWith(prefix))
                    found = message;
            }
            return found.has_value();
        });
        return found;
    }

    QWebSocket socket;

private:
    QStringList m_messages;
    // Index of the first message that next() has not yet examined.
    qsizetype m_read = 0;
};

QJsonValue parsed(const QString &text)
{
    // The brackets let a bare string or number parse as well as an object, since a JSON document
    // here needs an array or object at the top: {"a":1} becomes [{"a":1}] and element 0 is the
    // value. Text that does not parse gives undefined.
    const QJsonDocument document = QJsonDocument::fromJson((u'[' + text + u']').toUtf8());
    return document.isArray() ? document.array().first() : QJsonValue(QJsonValue::Undefined);
}

// The "4" marks an Engine.IO message and the "0" a socket.io connect; the login object follows
// directly, as in 40{"api_key":…}.
QString login(const QString &room, const QString &key)
{
    const QJsonObject object {{u"room_id"_s, room}, {u"api_key"_s, key}};
    return u"40"_s + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A status of 0 means that no HTTP answer came.
struct Answer {
    int status = 0;
    QJsonValue body;
};

Answer getAPI(const StagetimerStandIn &standIn, const QString &route, const QString &room, const QString &key)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QUrl url(standIn.endpoint() + u'/' + route);
    url.setQuery(QUrlQuery {{u"room_id"_s, room}});
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    QPointer<QNetworkReply> reply = network.get(request);
    if (!processEventsUntil([&reply] { return reply->isFinished(); }))
        return {};
    reply->deleteLater();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        parsed(QString::fromUtf8(reply->readAll()))};
}

} // namespace

// Follows one socket from open to disconnect. next() drops what it passes over, so the steps must
// stay in the order in which the packets arrive.
TEST(StagetimerStandIn, SpeaksEngineIO4ToAPlainWebSocket)
{
    StagetimerStandIn standIn;
    ASSERT_TRUE(standIn.isAvailable()) << standIn.unavailableMessage().toStdString();
    const QString room = StagetimerStandIn::uniqueRoomID();
    ASSERT_TRUE(standIn.createRoom(room, u"key-1"_s));
    RawSocket raw(standIn.socketURL());

    // Engine.IO open: the session and the heartbeat, no upgrade offered on a WebSocket.
    const auto open = raw.next(u"0"_s);
    ASSERT_TRUE(open.has_value());
    // One character of packet type comes before the JSON here; the socket.io packets below carry
    // two, hence mid(2) there.
    const QJsonObject handshake = parsed(open->mid(1)).toObject();
    EXPECT_FALSE(handshake.value(u"sid"_s).toString().isEmpty());
    EXPECT_EQ(handshake.value(u"pingInterval"_s), QJsonValue(60000));
    EXPECT_EQ(handshake.value(u"pingTimeout"_s), QJsonValue(20000));
    EXPECT_EQ(handshake.value(u"upgrades"_s), QJsonValue(QJsonArray()));

    // socket.io connect with the room login, acknowledged with the socket's id.
    raw.socket.sendTextMessage(login(room, u"key-1"_s));
    const auto ack = raw.next(u"40"_s);
    ASSERT_TRUE(ack.has_value());
    EXPECT_FALSE(parsed(ack->mid(2)).toObject().value(u"sid"_s).toString().isEmpty()) << ack->toStdString();
    EXPECT_EQ(standIn.counters(room).value(u"connected"_s), QJsonValue(1));

    const QJsonObject status {{u"timer_id"_s, u"t1"_s}, {u"running"_s, true}, {u"server_time"_s, 40000}};
    // An empty optional also differs from 1, so a failed command fails here just as a wrong socket
    // count does.
    EXPECT_EQ(standIn.emit(room, u"playback_status"_s, status), 1);
    const auto event = raw.next(u"42"_s);
    ASSERT_TRUE(event.has_value());
    // The packet reads 42["playback_status",{…}], so the rest after two characters is an array of
    // name and payload.
    EXPECT_EQ(parsed(event->mid(2)), QJsonValue(QJsonArray {u"playback_status"_s, status}));

    // A ping on demand, answered with a pong that the server counts.
    EXPECT_EQ(standIn.ping(room), 1);
    ASSERT_TRUE(raw.next(u"2"_s).has_value());
    raw.socket.sendTextMessage(u"3"_s);
    // The pong travels over the WebSocket and the counters over HTTP, with no order between the
    // two connections. The count is therefore polled instead of read once.
    EXPECT_TRUE(processEventsUntil([&] { return standIn.counters(room).value(u"pongs"_s).toInt() == 1; }));

    EXPECT_EQ(standIn.disconnect(room), 1);
    EXPECT_EQ(raw.next(u"41"_s), u"41"_s);
    const QJsonObject counters = standIn.counters(room);
    EXPECT_EQ(counters.value(u"logins"_s), QJsonValue(1));
    // "connected" falls back to 0 with the disconnect, while "logins" keeps the one login that
    // took place.
    EXPECT_EQ(counters.value(u"connected"_s), QJsonValue(0));
}

TEST(StagetimerStandIn, RoomKeyGuardsTheAPIAndTheStream)
{
    StagetimerStandIn standIn;
    ASSERT_TRUE(standIn.isAvailable()) << standIn.unavailableMessage().toStdString();
    const QString room = StagetimerStandIn::uniqueRoomID();
    const QJsonArray timers {QJsonObject {{u"_id"_s, u"t1"_s}, {u"name"_s, u"Welcome"_s}}};
    // One route is made to fail with 503, so a failure with the right key can be told from a
    // refusal of the wrong one.
    ASSERT_TRUE(standIn.createRoom(room, u"right"_s, timers, {}, {}, {{u"get_output_links"_s, 503}}));

    const Answer granted = getAPI(standIn, u"get_all_timers"_s, room, u"right"_s);
    EXPECT_EQ(granted.status, 200);
    EXPECT_EQ(granted.body, QJsonValue(QJsonObject {{u"ok"_s, true}, {u"data"_s, timers}}));
    const Answer refused = getAPI(standIn, u"get_all_timers"_s, room, u"wrong"_s);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, QJsonValue(QJsonObject {{u"ok"_s, false}, {u"message"_s, u"unauthorized"_s}}));
    EXPECT_EQ(getAPI(standIn, u"get_output_links"_s, room, u"right"_s).status, 503);

    RawSocket raw(standIn.socketURL());
    // The open packet comes before any login, so the key is first judged when the "40" packet is
    // sent.
    ASSERT_TRUE(raw.next(u"0"_s).has_value());
    raw.socket.sendTextMessage(login(room, u"wrong"_s));
    // The short prefix catches "40" as well as "44": a login accepted by mistake fails at the next
    // check with its text shown, without waiting out the time limit.
    const auto error = raw.next(u"4"_s);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(u"44"_s)) << error->toStdString();

    const QJsonObject counters = standIn.counters(room);
    // Refused and failing requests count too: "get_all_timers" was asked once with each key, which
    // makes 2, and the 503 makes 1 for "get_output_links".
    EXPECT_EQ(counters.value(u"requests"_s),
        QJsonValue(QJsonObject {{u"get_all_timers"_s, 2}, {u"get_status"_s, 0}, {u"get_output_links"_s, 1}}));
    // The HTTP refusal and the refused socket login are counted apart, one each.
    EXPECT_EQ(counters.value(u"unauthorized"_s), QJsonValue(1));
    EXPECT_EQ(counters.value(u"rejectedLogins"_s), QJsonValue(1));
    EXPECT_EQ(counters.value(u"logins"_s), QJsonValue(0));
    EXPECT_EQ(counters.value(u"connected"_s), QJsonValue(0));
}
