/*
 * Checks the stub HTTP, WebSocket and TCP servers that other tests can rely on, using plain Qt
 * sockets as clients. Each server runs in this process on the client's thread, so every exchange
 * moves forward only while events are processed, and the tests wait on a condition before checking
 * results. Answers are queued before a request arrives, and the servers keep records of requests,
 * messages and closings that are compared with what the client saw.
 */
#include "tests/support/QtPrinters.h"

#include "tests/support/StubEvents.h"
#include "tests/support/StubHTTPServer.h"
#include "tests/support/StubTCPServer.h"
#include "tests/support/StubWebSocketServer.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QWebSocket>

#include <memory>

using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

// A raw client for the stubs, so that their own behaviour is seen without the HTTP session.
struct RawClient {
    explicit RawClient(quint16 port)
    {
        // TCP keeps no message boundaries, so the pieces are gathered and tests compare the whole
        // stream.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        // This only begins connecting, so tests call connected() before they write.
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected()
    {
        return processEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool receivedAtLeast(qsizetype size)
    {
        return processEventsUntil([&] { return received.size() >= size; });
    }
    bool closedByServer()
    {
        // A socket that has not connected yet is in this state too, so the answer means something
        // only after connected() has succeeded.
        return processEventsUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    QTcpSocket socket;
    QByteArray received;
};

} // namespace

TEST(StubHTTPServer, AnswersRequestsSplitOrPipelinedInOrderOnOneConnection)
{
    StubHTTPServer server;
    server.enqueue(StubHTTPServer::Answer {200, {{"X-N", "1"}}, "first"});
    server.enqueue(StubHTTPServer::Answer {404, {}, "second"});
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    const QByteArray requests = "POST /a?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                                "GET /b HTTP/1.1\r\nHost: x\r\n\r\n";
    // In two writes, the first ending inside the body.
    client.socket.write(requests.left(50));
    // Flushing and then running events sends the first part on its own, so the two writes do not
    // reach the server as one.
    client.socket.flush();
    processEventsFor(10ms);
    // The first 50 bytes end right after the Content-Length line. This write brings the blank
    // line, the five body bytes and the whole second request, so the server must join one request
    // and separate the next.
    client.socket.write(requests.mid(50));

    ASSERT_TRUE(
        processEventsUntil([&] { return server.requests().size() == 2 && client.received.contains("second"); }));
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].target, "/a?q=1");
    // The client sent "Content-Length", so the lookup ignores case.
    EXPECT_EQ(server.requests()[0].header("content-length"), "5");
    EXPECT_EQ(server.requests()[0].body, "hello");
    EXPECT_EQ(server.requests()[1].target, "/b");
    // Both requests came over the only connection, and connections are numbered from one.
    EXPECT_EQ(server.requests()[1].connection, 1);
    // Scripted headers come before the computed length, which is 5 for "first" and 6 for "second".
    // Comparing the whole stream also proves the order of the answers.
    EXPECT_EQ(client.received,
        "HTTP/1.1 200 OK\r\nX-N: 1\r\nContent-Length: 5\r\n\r\nfirst"
        "HTTP/1.1 404 Not Found\r\nContent-Length: 6\r\n\r\nsecond");

    // No answer left: a visible 500 rather than silence.
    client.socket.write("GET /c HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(processEventsUntil([&] { return client.received.endsWith("no answer scripted"); }));
}

TEST(StubHTTPServer, AStreamWithoutLengthEndsByClosingTheConnection)
{
    StubHTTPServer server;
    server.enqueue(StubHTTPServer::Answer::streamed(200, {}, "a"));
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    client.socket.write("GET / HTTP/1.1\r\n\r\n");
    // Some of the answer must have arrived before more is streamed, which shows that the request
    // was read and the stream is open.
    ASSERT_TRUE(client.receivedAtLeast(1));
    server.streamMore("bc");
    ASSERT_TRUE(processEventsUntil([&] { return client.received.endsWith("abc"); }));
    // No length is announced, so closing the connection is the only sign of the end, and the
    // header says so.
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"));
    server.finishStreams();
    EXPECT_TRUE(client.closedByServer());
    // The server ended this stream itself, so it does not count as abandoned.
    EXPECT_EQ(server.abandonedAnswers(), 0);
}

TEST(StubWebSocketServer, ExchangesMessagesPingsAndCloseCodesWithAClient)
{
    StubWebSocketServer server;
    server.requirePath(QStringLiteral("/ws"));
    QWebSocket client;
    QStringList texts;
    QList<QByteArray> binaries;
    int pongs = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, &client, [&](const QString &t) { texts.append(t); });
    QObject::connect(
        &client, &QWebSocket::binaryMessageReceived, &client, [&](const QByteArray &b) { binaries.append(b); });
    QObject::connect(&client, &QWebSocket::pong, &client, [&] { ++pongs; });
    // The required path is compared without the query, while the recorded target keeps it.
    client.open(server.url(QStringLiteral("/ws?EIO=4&transport=websocket")));
    ASSERT_TRUE(processEventsUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    ASSERT_EQ(server.upgradeRequests().size(), 1);
    EXPECT_EQ(server.upgradeRequests()[0].target, "/ws?EIO=4&transport=websocket");

    // The accented letter takes two bytes in UTF-8, so the server should record six bytes for five
    // characters.
    client.sendTextMessage(QStringLiteral("héllo"));
    // The size is given because the data starts with a null byte, where a plain string would end.
    client.sendBinaryMessage(QByteArray("\x00\x01", 2));
    client.ping("p");
    server.sendText(QStringLiteral("{\"type\":\"ontime\"}"));
    server.sendBinary("bin");
    server.ping("q");
    // The two directions run independently, so the wait covers all five results instead of
    // assuming an order between them.
    ASSERT_TRUE(processEventsUntil([&] {
        return server.received().size() == 2 && pongs == 1 && server.pongCount() == 1 && texts.size() == 1
            && binaries.size() == 1;
    }));
    EXPECT_FALSE(server.received()[0].binary);
    EXPECT_EQ(server.received()[0].data, "h\xc3\xa9llo");
    EXPECT_TRUE(server.received()[1].binary);
    EXPECT_EQ(server.received()[1].data, QByteArray("\x00\x01", 2));
    EXPECT_EQ(texts, QStringList {QStringLiteral("{\"type\":\"ontime\"}")});
    EXPECT_EQ(binaries, QList<QByteArray> {"bin"});

    server.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
    ASSERT_TRUE(processEventsUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_EQ(client.closeReason(), QStringLiteral("bye"));
    // The client can be disconnected before the server has noted the close, so the server's record
    // needs its own wait.
    ASSERT_TRUE(processEventsUntil([&] { return server.closeCodes().size() == 1; }));
    EXPECT_EQ(server.openConnectionCount(), 0);

    // A client's own close code is recorded too.
    QWebSocket second;
    second.open(server.url(QStringLiteral("/ws")));
    ASSERT_TRUE(processEventsUntil([&] { return second.state() == QAbstractSocket::ConnectedState; }));
    second.close(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(processEventsUntil([&] { return server.closeCodes().size() == 2; }));
    // Entry 0 belongs to the close that the server began above.
    EXPECT_EQ(server.closeCodes()[1], QWebSocketProtocol::CloseCodeGoingAway);

    // A server that goes away drops its clients.
    auto doomed = std::make_unique<StubWebSocketServer>();
    QWebSocket third;
    // No path was required of this server, so its plain address is accepted.
    third.open(doomed->url());
    ASSERT_TRUE(processEventsUntil([&] { return third.state() == QAbstractSocket::ConnectedState; }));
    // It lives on the heap so that it can be destroyed while its client is still connected.
    doomed.reset();
    EXPECT_TRUE(processEventsUntil([&] { return third.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(StubWebSocketServer, RefusesUpgradesForOtherPathsOrWhenTold)
{
    StubWebSocketServer server;
    server.requirePath(QStringLiteral("/ws"));
    const struct {
        const char *path;
        int refusal;
    } cases[] = {{"/other", 0}, {"/ws", 503}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        server.refuseUpgrades(c.refusal);
        QWebSocket client;
        bool failed = false;
        // This signal shares its name with a getter, so the overload has to be picked out. Either
        // an error or a disconnect counts as the refusal.
        QObject::connect(
            &client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &client, [&] { failed = true; });
        QObject::connect(&client, &QWebSocket::disconnected, &client, [&] { failed = true; });
        client.open(server.url(QString::fromUtf8(c.path)));
        ASSERT_TRUE(processEventsUntil([&] { return failed; }));
        EXPECT_NE(client.state(), QAbstractSocket::ConnectedState);
    }
    // Refused upgrades are still recorded, so two requests stand against no accepted connection.
    EXPECT_EQ(server.upgradeRequests().size(), 2);
    EXPECT_EQ(server.acceptedCount(), 0);
}

TEST(StubTCPServer, RecordsWhatClientsSendAndWritesAndClosesOnRequest)
{
    StubTCPServer server;
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    // The client can count as connected before the server has taken the connection from its queue,
    // so the server's side is awaited as well.
    ASSERT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 1; }));
    client.socket.write("ping$");
    ASSERT_TRUE(processEventsUntil([&] { return server.received() == "ping$"; }));
    server.write("{\"a\":1}$");
    // The expected text is exactly eight bytes long.
    ASSERT_TRUE(client.receivedAtLeast(8));
    EXPECT_EQ(client.received, "{\"a\":1}$");
    server.closeConnections();
    EXPECT_TRUE(client.closedByServer());
    // A closing that the server began is not put down to the client.
    EXPECT_EQ(server.closedByClientCount(), 0);

    RawClient leaving(server.port());
    ASSERT_TRUE(leaving.connected());
    // This total includes the connection that has already closed, so the new one makes two.
    ASSERT_TRUE(processEventsUntil([&] { return server.connectionCount() == 2; }));
    leaving.socket.disconnectFromHost();
    EXPECT_TRUE(processEventsUntil([&] { return server.closedByClientCount() == 1; }));
}
