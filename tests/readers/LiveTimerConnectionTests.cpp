/*
 * Runs LiveTimerConnection over real sockets against small servers in the same process, while a
 * virtual clock drives its pings and time limits. Each test waits for a visible effect, such as an
 * open connection or a begun sleep, before it advances the clock or sends the next data. The
 * fixture's recorded events, readings and failures then show what was reported and in which order.
 * The last tests cover the checks that come before any request and the URLs it would use.
 */
#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"

#include "BuildSettings.h"

#include "model/SourceAddressRules.h"
#include "model/TimerHTTP.h"
#include "readers/LiveTimerConnection.h"
#include "tests/readers/LiveTimerConnectionFixture.h"
#include "tests/support/FakeTimerSecretStore.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubTCPServer.h"
#include "tests/support/StubWebSocketServer.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

const QHostAddress testAddress(u"192.168.77.3"_s);

// `current` is in milliseconds: 65000 must come out as 65 seconds.
const QString ontimePoll = uR"({"type":"poll","payload":{"timer":{"current":65000,"playback":"play"}}})"_s;

// Completes the WebSocket handshake, then only counts the bytes that come in: pings go
// unanswered while the socket stays open.
class SilentWebSocketServer {
public:
    // The connection looks healthy to the client, so only its own limit on the pong can end it.
    SilentWebSocketServer()
    {
        // Without a port the system picks a free one, which the test reads back with serverPort().
        server.listen(testAddress);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Kept as a property on the socket, so each connection knows for itself
                    // whether its handshake is done.
                    if (socket->property("upgraded").toBool()) {
                        bytesAfterUpgrade += int(socket->readAll().size());
                        return;
                    }
                    // A peek leaves the bytes in place: if the request arrives in pieces, the next
                    // readyRead sees it from its start again. It is consumed once the blank line
                    // that ends the headers is there.
                    const QByteArray request = socket->peek(socket->bytesAvailable());
                    if (!request.contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    QByteArray key;
                    // Header names ignore case, so the line is lowered for the comparison only,
                    // while the key itself is taken unchanged. Splitting at "\n" leaves a "\r",
                    // which trimmed() removes.
                    for (const QByteArray &line : request.split('\n')) {
                        if (line.toLower().startsWith("sec-websocket-key:"))
                            key = line.mid(line.indexOf(':') + 1).trimmed();
                    }
                    // The WebSocket protocol asks for the key joined with this fixed text, hashed
                    // with SHA-1 and put in Base64. A client gives up the handshake if the answer
                    // does not match.
                    const QByteArray accept = QCryptographicHash::hash(
                        key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                                                  .toBase64();
                    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                        + accept + "\r\n\r\n");
                    socket->setProperty("upgraded", true);
                    ++upgraded;
                });
            }
        });
    }

    QTcpServer server;
    int upgraded = 0;
    // Above zero once a frame from the client has arrived, which is how a test knows that the ping
    // is out.
    int bytesAfterUpgrade = 0;
};

class LiveTimerOntimeTest : public LiveTimerConnectionTest {
protected:
    StubWebSocketServer server {testAddress};

    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        // Set before the client starts, so that the upgrade request already meets the rule.
        server.requirePath(u"/ws"_s);
        start(SharedTimerProvider::ontime, server.port());
        // A message sent earlier would have no open socket to go to.
        ASSERT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 1; }));
    }
};

TEST_F(LiveTimerOntimeTest, PollMessageGivesReadingsAfterContact)
{
    // A message of another type gives no readings but still counts as contact. The poll then goes
    // out as binary, so binary messages are read like text.
    server.sendText(u"{\"type\":\"client-name\",\"payload\":\"viewer\"}"_s);
    server.sendBinary(ontimePoll.toUtf8());
    ASSERT_TRUE(processEventsUntil([&] { return !readings.isEmpty(); }));

    EXPECT_EQ(server.upgradeRequests().size(), 1);
    // Every message is contact, before it is parsed; only the poll carries readings.
    EXPECT_EQ(events, (QStringList {u"contact"_s, u"contact"_s, u"readings"_s}));
    ASSERT_FALSE(readings.first().isEmpty());
    EXPECT_EQ(readings.first().first().timerID, u"current"_s);
    EXPECT_DOUBLE_EQ(readings.first().first().seconds.value_or(0), 65);
    EXPECT_EQ(failures, 0);
}

TEST_F(LiveTimerOntimeTest, MessageOverTheLimitFails)
{
    server.sendBinary(QByteArray(1'000'001, 'x'));
    expectOneConnectionFailure();
    // Contact normally comes before parsing, but an oversized message is refused earlier still and
    // does not even count as that.
    EXPECT_EQ(contacts, 0);
    EXPECT_TRUE(readings.isEmpty());
}

TEST_F(LiveTimerOntimeTest, ServerClosingFailsOnce)
{
    server.sendText(ontimePoll);
    // Waits for a reading first, so the failure that follows belongs to a run that was working.
    ASSERT_TRUE(processEventsUntil([&] { return !readings.isEmpty(); }));
    server.close();
    expectOneConnectionFailure();
}

TEST_F(LiveTimerOntimeTest, AnsweredPingsCountAsContactAndKeepTheSocketOpen)
{
    for (int round = 1; round <= 3; ++round) {
        // One interval at a time, each waiting for its own pong: every round must add exactly one
        // contact.
        clock.advance(LiveTimerConnection::pingInterval);
        ASSERT_TRUE(processEventsUntil([&] { return contacts == round; })) << round;
    }
    // Far past any resource time-out of the HTTP session: the open socket lives on.
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(server.openConnectionCount(), 1);
    server.sendText(ontimePoll);
    EXPECT_TRUE(processEventsUntil([&] { return !readings.isEmpty(); }));
}

TEST_F(LiveTimerOntimeTest, StopClosesGoingAwayAndSilencesTheRun)
{
    connection->stop();
    ASSERT_TRUE(processEventsUntil([&] { return !server.closeCodes().isEmpty(); }));
    // The close code tells the server that the client left on purpose, unlike a socket that just
    // drops.
    EXPECT_EQ(server.closeCodes().first(), QWebSocketProtocol::CloseCodeGoingAway);

    server.sendText(ontimePoll);
    // Three intervals would bring pings and, unanswered, a failure if the health loop were still
    // running after stop().
    clock.advance(LiveTimerConnection::pingInterval * 3);
    // Once the socket is gone at both ends nothing more can reach the client.
    ASSERT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
    drainEvents();
    EXPECT_TRUE(events.isEmpty()) << events.join(u',').toStdString();
    EXPECT_EQ(lastErrorCase(), std::nullopt);
}

TEST_F(LiveTimerConnectionTest, UnansweredPingClosesTheSocketAndFailsOnce)
{
    SilentWebSocketServer server;
    ASSERT_TRUE(server.server.isListening());
    start(SharedTimerProvider::ontime, server.server.serverPort());
    ASSERT_TRUE(processEventsUntil([&] { return server.upgraded == 1; }));
    // The handshake answer reaches the client, whose health loop then begins its first sleep.
    const auto sleepsBegun = clock.sleepsBegun();
    // The sleep must have begun before the clock moves, or the advance would pass it by and no
    // ping would come due. Counting from a baseline keeps earlier sleeps from satisfying the wait.
    ASSERT_TRUE(processEventsUntil([&] { return clock.sleepsBegun() > sleepsBegun; }));

    clock.advance(LiveTimerConnection::pingInterval);
    // The ping is out and nothing comes back.
    ASSERT_TRUE(processEventsUntil([&] { return server.bytesAfterUpgrade > 0; }));
    // A ping that waits for its answer is no failure yet; that takes another pongLimit.
    EXPECT_EQ(failures, 0);
    clock.advance(LiveTimerConnection::pongLimit);
    expectOneConnectionFailure();
    // The completed handshake alone does not count as contact.
    EXPECT_EQ(contacts, 0);
}

TEST_F(LiveTimerConnectionTest, UnansweredHandshakeFailsAtItsLimit)
{
    StubTCPServer server {testAddress}; // accepts the connection, never answers the upgrade
    start(SharedTimerProvider::ontime, server.port());
    // The blank line shows that the whole upgrade request has arrived, so what remains is only the
    // wait for an answer.
    ASSERT_TRUE(processEventsUntil([&] { return server.received().contains("\r\n\r\n"); }));
    EXPECT_TRUE(server.received().startsWith("GET /ws "));

    // Stops half a second short of the limit; the second advance then reaches it exactly.
    clock.advance(LiveTimerConnection::handshakeLimit - Duration(0.5));
    drainEvents(); // the limit is the clock's alone: an early failure would be reported by now
    EXPECT_EQ(failures, 0);
    clock.advance(Duration(0.5));
    expectOneConnectionFailure();
}

class LiveTimerCueTimerTest : public LiveTimerConnectionTest {
protected:
    // A plain TCP server, since this provider sends its frames over the bare stream without HTTP
    // or WebSocket.
    StubTCPServer server {testAddress};

    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        start(SharedTimerProvider::cueTimer, server.port());
        ASSERT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 1; }));
        // The client sees itself connected: its connect limit no longer waits on the clock.
        ASSERT_TRUE(processEventsUntil([&] { return clock.pendingSleepers() == 0; }));
    }

    // Hours and minutes are 0, so the argument is the value that must be read. The closing "$"
    // makes it a complete frame.
    static QByteArray frame(int seconds)
    {
        return u"{\"h\":0,\"m\":0,\"s\":%1,\"name\":\"Walk-in\"}$"_s.arg(seconds).toUtf8();
    }
};

TEST_F(LiveTimerCueTimerTest, FrameSplitAcrossChunksIsReadOnceComplete)
{
    const QByteArray whole = frame(42);
    // The first 10 bytes, {"h":0,"m", hold no "$", so they must wait in the buffer.
    server.write(whole.left(10));
    // Real time, not the virtual clock: it gives the first piece the chance to arrive alone and
    // shows any event raised too early.
    processEventsFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(events.isEmpty());

    server.write(whole.mid(10));
    ASSERT_TRUE(processEventsUntil([&] { return !readings.isEmpty(); }));
    // Each frame: its readings, then contact.
    EXPECT_EQ(events, (QStringList {u"readings"_s, u"contact"_s}));
    ASSERT_EQ(readings.first().size(), 1);
    EXPECT_EQ(readings.first().first().timerID, u"active"_s);
    EXPECT_DOUBLE_EQ(readings.first().first().seconds.value_or(0), 42);
    EXPECT_TRUE(server.received().isEmpty()); // nothing is ever sent
}

TEST_F(LiveTimerCueTimerTest, SeveralFramesInOneChunkAreReadInOrder)
{
    // The five bytes {"h": at the end are the start of a fourth frame. The next write leaves out
    // just those five, so the two parts join into frame(0).
    server.write(frame(3) + frame(2) + frame(1) + "{\"h\":");
    // The rest of the open frame comes after: nothing may have been read from its start alone.
    server.write(frame(0).mid(5));
    ASSERT_TRUE(processEventsUntil([&] { return readings.size() == 4; }));
    ASSERT_EQ(readings.size(), 4);
    // The values must be 3, 2, 1 and 0. The fallback is -1 because 0 would let a last reading
    // without seconds pass.
    for (int index = 0; index < 4; ++index)
        EXPECT_DOUBLE_EQ(readings[index].first().seconds.value_or(-1), 3 - index);
    EXPECT_EQ(contacts, 4);
    EXPECT_EQ(failures, 0);
}

TEST_F(LiveTimerCueTimerTest, ServerClosingFailsOnce)
{
    server.write(frame(5));
    // Ensures that the connection was delivering before the server drops it.
    ASSERT_TRUE(processEventsUntil([&] { return !readings.isEmpty(); }));
    server.closeConnections();
    expectOneConnectionFailure();
}

TEST_F(LiveTimerCueTimerTest, StopResetsTheStreamAndSilencesTheRun)
{
    connection->stop();
    ASSERT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
    server.write(frame(5)); // no connection is left to carry it
    // Delivers whatever was still queued when stop() ran; none of it may reach the callbacks.
    drainEvents();
    EXPECT_TRUE(events.isEmpty()) << events.join(u',').toStdString();
    EXPECT_EQ(lastErrorCase(), std::nullopt);
}

// The checks before a Stagetimer source sends anything.
TEST_F(LiveTimerConnectionTest, StagetimerNeedsItsKeyAndRoomBeforeAnyRequest)
{
    StubTCPServer server {testAddress}; // would see any request or socket of the local sources
    ASSERT_TRUE(server.isListening());
    const QString local = u"http://192.168.77.3:%1"_s.arg(server.port());
    const QString cloud = QString::fromUtf8(build::stagetimerCloudAPIBase);
    // `savedKey` is stored under the very source that is started, `keySavedForAnotherRoom` under a
    // copy that differs in its room alone. An empty `loadError` lets the store answer normally.
    struct Case {
        const char *name;
        QString endpoint;
        QString room;
        std::optional<QString> savedKey; // saved for the source as it is
        std::optional<SharedTimerError::Case> loadError;
        bool keySavedForAnotherRoom = false;
        SharedTimerError::Case expected;
    };
    const QList<Case> cases {
        {"no key saved", local, u"ROOM1"_s, std::nullopt, std::nullopt, false, SharedTimerError::authentication},
        {"empty key", local, u"ROOM1"_s, u""_s, std::nullopt, false, SharedTimerError::authentication},
        {"no room", local, u""_s, u"secret"_s, std::nullopt, false, SharedTimerError::authentication},
        {"key of another room", local, u"ROOM1"_s, std::nullopt, std::nullopt, true, SharedTimerError::authentication},
        {"the store fails", local, u"ROOM1"_s, u"secret"_s, SharedTimerError::storage, false,
            SharedTimerError::storage},
        // The cloud host is not on the local network: the guard, which runs first, would refuse
        // it with address.
        {"no key in the cloud", cloud, u"ROOM1"_s, std::nullopt, std::nullopt, false, SharedTimerError::authentication},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedTimerSource source = makeSource(SharedTimerProvider::stagetimer, c.endpoint);
        source.roomID = c.room;
        if (c.savedKey)
            runCoroutine(secrets.save(*c.savedKey, source));
        // With the room as the sole difference, an authentication error shows that a key belongs
        // to its room and is not taken over by another.
        if (c.keySavedForAnotherRoom) {
            SharedTimerSource other = source;
            other.roomID = u"ROOM2"_s;
            runCoroutine(secrets.save(u"secret"_s, other));
        }
        // Assigned in every round, so an error set for one case does not carry over into the next.
        secrets.failLoad = c.loadError;
        failures = 0;
        start(source);
        ASSERT_TRUE(processEventsUntil([&] { return failures > 0; }));
        EXPECT_EQ(lastErrorCase(), c.expected);
        // Ends this run before the next round replaces the connection.
        connection->stop();
    }
    // A connection of the test's own, accepted after any that a check had started.
    QTcpSocket sentinel;
    sentinel.connectToHost(testAddress, server.port());
    ASSERT_TRUE(processEventsUntil([&] { return server.connectionCount() > 0; }));
    // Connections are accepted in the order they came, so once the test's own is counted, an
    // earlier one would be counted too and make this 2.
    EXPECT_EQ(server.connectionCount(), 1) << "the test's own alone";
}

// A room id is the user's text: encoded whole, it can never add or cut query items.
TEST(LiveTimerConnectionAPIURL, StagetimerCarriesTheRoomOthersNoQuery)
{
    // The connections below are never started. Building a URL needs neither the secret store nor
    // the HTTP client, so both are null.
    VirtualClock clock;
    SharedTimerSource room = makeSource(SharedTimerProvider::stagetimer, u"http://192.168.77.3:3000/api/v1"_s);
    room.roomID = u"a&b=c#d \u00e9"_s;
    const LiveTimerConnection stagetimer(room, nullptr, nullptr, clock);
    EXPECT_EQ(stagetimer.apiURL(u"get_status"_s).absoluteString(),
        u"http://192.168.77.3:3000/api/v1/get_status?room_id=a%26b%3Dc%23d%20%C3%A9"_s);
    room.roomID = u"ROOM1"_s;
    const LiveTimerConnection plain(room, nullptr, nullptr, clock);
    // Items passed by the caller come after the room id and do not replace it.
    EXPECT_EQ(plain.apiURL(u"get_all_timers"_s, {{u"x"_s, u"1"_s}}).absoluteString(),
        u"http://192.168.77.3:3000/api/v1/get_all_timers?room_id=ROOM1&x=1"_s);

    // The base address has no path here, so a slash is put between it and the relative path. No
    // room item is added for this provider.
    const LiveTimerConnection capacitimer(
        makeSource(SharedTimerProvider::capacitimer, u"http://192.168.77.3:8080"_s), nullptr, nullptr, clock);
    EXPECT_EQ(
        capacitimer.apiURL(u"api/server/status"_s).absoluteString(), u"http://192.168.77.3:8080/api/server/status"_s);
}

} // namespace
