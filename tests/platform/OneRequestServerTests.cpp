/*
 * Tests a TCP server that reads one request head per connection, sends one answer and closes. The
 * sockets are real loopback sockets, while connection lifetimes run on a virtual clock, so a test
 * crosses a deadline by advancing the clock and then letting events run. For a new connection the
 * server asks one callback whether to admit the peer, and for a complete head it asks another for
 * the answer; the fixture records both. connectionCount() covers connections still being read,
 * while openSocketCount() also includes those whose answer is still going out.
 */
#include "platform/OneRequestServer.h"

#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/RawTCPClient.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;

namespace {

// A small server on 127.0.0.1: cap 3, lifetime 3 s, head limit 64. It answers "<peer> <head>",
// and records what it was asked.
class OneRequestServerTests : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which the tests read back with server.port().
    void SetUp() override { ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0)); }

    std::unique_ptr<RawTCPClient> connectClient(const QHostAddress &from = QHostAddress())
    {
        // Taken before connecting, so that the wait below sees this connection raise the count. A
        // refused or surplus connection may never raise it, which is why a closed client ends the
        // wait too.
        const int before = server.openSocketCount();
        auto client = std::make_unique<RawTCPClient>();
        EXPECT_TRUE(client->connectTo(QHostAddress::LocalHost, server.port(), from));
        // The server has taken it (or closed it) once its table or the socket says so.
        processEventsUntil([&] { return server.openSocketCount() > before || client->isClosed(); });
        return client;
    }

    VirtualClock clock;
    QStringList peers;
    QList<QByteArray> heads;
    // When set, runs inside the responder, so a test can act on the server in the middle of an
    // answer.
    std::function<void()> duringAnswer;
    // Declared last and so destroyed first: its callbacks use the members above, and it holds the
    // clock. The limits are the cap, the lifetime and the head limit, in that order.
    OneRequestServer server {clock, {3, Duration(3), 64},
        [this](const QString &peer) {
            peers.append(peer);
            return peer != QStringLiteral("192.168.77.6");
        },
        [this](QByteArrayView head, const QString &peer) {
            heads.append(head.toByteArray());
            if (duringAnswer)
                duringAnswer();
            return peer.toUtf8() + ' ' + head.toByteArray();
        }};
};

} // namespace

// A socket that serves both IP versions sees an IPv4 peer as ::ffff:a.b.c.d. Unmapping gives such
// a peer the same text as on a plain IPv4 socket, so comparisons by text hold for both.
TEST(OneRequestServerPeerTests, PeerTextUnmapsIPv4MappedAddresses)
{
    const std::vector<std::pair<const char *, const char *>> cases {
        {"::ffff:10.77.0.2", "10.77.0.2"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"fd00::5", "fd00::5"},
        // IPv4-compatible (not mapped) stays IPv6.
        {"::10.77.0.2", "::10.77.0.2"},
    };
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(OneRequestServer::peerText(QHostAddress(QString::fromUtf8(given))), QString::fromUtf8(expected))
            << given;
}

TEST_F(OneRequestServerTests, HeadUpToTheTerminatorIsAnsweredOnceThenClosedGracefully)
{
    auto client = connectClient();
    client->send("GET / HTTP/1.1\r\n");
    // A single CRLF ends a line but not the head, so the server must go on waiting.
    EXPECT_TRUE(client->staysOpen());
    // Bytes after the terminator are ignored; the answer is the only thing sent.
    client->send("Host: x\r\n\r\nGET /second HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client->waitForClose());
    // The responder gets the head without the blank line that ends it and without the last line's
    // own CRLF.
    EXPECT_EQ(client->received(), QByteArray("127.0.0.1 GET / HTTP/1.1\r\nHost: x"));
    EXPECT_EQ(heads.size(), 1);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(OneRequestServerTests, ALargeAnswerIsFlushedWholeBeforeTheClose)
{
    // 4 MiB, against a head limit of 64 bytes: the limit bounds what is received, not what is
    // sent.
    const QByteArray large(4 << 20, 'a');
    OneRequestServer big {clock, {3, Duration(3), 64}, [](const QString &) { return true; },
        [&large](QByteArrayView, const QString &) { return large; }};
    ASSERT_TRUE(big.listen(QHostAddress::LocalHost, 0));
    RawTCPClient client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, big.port()));
    client.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.waitForClose(std::chrono::seconds(10)));
    EXPECT_EQ(client.received().size(), large.size());
    // The client can see the end of the stream before the server has dropped its socket, so the
    // count is awaited as well.
    processEventsUntil([&] { return big.openSocketCount() == 0; });
    EXPECT_EQ(big.openSocketCount(), 0);
}

// An answer its peer does not take stays open no longer than its lifetime, and a server that
// goes closes every socket it still holds: the one being flushed and the one being read.
TEST_F(OneRequestServerTests, SocketsStillOpenEndWithTheirLifetimeOrWithTheServer)
{
    // 16 MiB, chosen with the small receive buffer below so that the answer gets stuck part way.
    const QByteArray large(16 << 20, 'a');
    auto big = std::make_unique<OneRequestServer>(
        clock, OneRequestServer::Limits {3, Duration(3), 64}, [](const QString &) { return true; },
        [&large](QByteArrayView, const QString &) { return large; });
    ASSERT_TRUE(big->listen(QHostAddress::LocalHost, 0));
    // A peer that asks and never reads: the answer cannot go out whole.
    const auto unreadingPeer = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect(), because the receive buffer bounds the window that the peer offers
        // from the start.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(big->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Succeeds without the event loop running: the kernel completes the handshake for a
        // listening socket before the server accepts it.
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        const QByteArrayView request = "GET / HTTP/1.1\r\n\r\n";
        EXPECT_EQ(::send(fd, request.data(), size_t(request.size()), 0), request.size());
        // Waits until the request has been read and only the flush is left: a socket is open, but
        // no connection is being read.
        processEventsUntil([&] { return big->openSocketCount() > 0 && big->connectionCount() == 0; });
        return fd;
    };

    const int stalled = unreadingPeer();
    EXPECT_EQ(big->openSocketCount(), 1);
    // 2.9 s is just inside the lifetime of 3 s, and the 0.2 s added below makes 3.1 s. The
    // lifetime thus keeps running while the answer is flushed.
    clock.advance(Duration(2.9));
    processEventsFor(std::chrono::milliseconds(5));
    EXPECT_EQ(big->openSocketCount(), 1);
    clock.advance(Duration(0.2));
    processEventsUntil([&] { return big->openSocketCount() == 0; });
    EXPECT_EQ(big->openSocketCount(), 0);
    processEventsUntil([&] { return clock.pendingSleepers() == 0; });
    EXPECT_EQ(clock.pendingSleepers(), 0);
    ::close(stalled);

    const int flushing = unreadingPeer();
    RawTCPClient reading;
    ASSERT_TRUE(reading.connectTo(QHostAddress::LocalHost, big->port()));
    processEventsUntil([&] { return big->connectionCount() == 1; });
    // One socket being flushed and one being read, so destroying the server has to deal with both
    // states.
    EXPECT_EQ(big->openSocketCount(), 2);
    big.reset();
    EXPECT_TRUE(reading.waitForClose());
    // The flushed socket ends too: after what was sent, the end of the stream (or a reset).
    const timeval guard {5, 0};
    ::setsockopt(flushing, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    char chunk[65536];
    // Starts at 1 only to enter the loop, which drains what was already sent until the stream ends
    // or fails. EAGAIN would mean that the 5 s guard ran out on a socket still open.
    ssize_t got = 1;
    for (int reads = 0; got > 0 && reads < 1000; ++reads)
        got = ::recv(flushing, chunk, sizeof chunk, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) << "still open";
    ::close(flushing);
}

TEST_F(OneRequestServerTests, HeadLimitCountsTheBytesReceivedNotWhereTheTerminatorLies)
{
    struct Case {
        const char *name;
        QList<QByteArray> writes;
        bool answered;
    };
    // This line is 16 bytes long. The first case adds 44 fillers and the 4 byte terminator, 64 in
    // all; the second has one filler more, 65 in all. The third sends 56 bytes and then 24, so it
    // passes the limit only with its second write.
    const QByteArray line = "GET / HTTP/1.1\r\n";
    const std::vector<Case> cases {
        {"head of exactly the limit", {line + QByteArray(64 - line.size() - 4, 'h') + "\r\n\r\n"}, true},
        {"terminator in byte 65", {line + QByteArray(64 - line.size() - 3, 'h') + "\r\n\r\n"}, false},
        {"terminator after the limit, in a second write",
            {line + QByteArray(40, 'h'), QByteArray(20, 'h') + "\r\n\r\n"}, false},
        {"lines ended by LF alone, then the peer finishes", {"GET / HTTP/1.1\nHost: x\n\n"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connectClient();
        for (const QByteArray &bytes : c.writes) {
            client->send(bytes);
            // Lets the server read each write by itself, so the third case really arrives in two
            // parts.
            processEventsFor(std::chrono::milliseconds(5));
        }
        // The LF case needs this: its 24 bytes hold no terminator and stay under the limit, so
        // only the peer's finishing ends it before its lifetime.
        client->finishSending();
        ASSERT_TRUE(client->waitForClose());
        EXPECT_EQ(!client->received().isEmpty(), c.answered) << client->received().toStdString();
        EXPECT_EQ(server.connectionCount(), 0);
    }
}

TEST_F(OneRequestServerTests, EveryConnectionEndsWithItsLifetimeWhateverItReached)
{
    auto silent = connectClient();
    auto trickling = connectClient();
    // Ten steps of 0.29 s make 2.9 s. The ten bytes stay far below the head limit, so only the
    // lifetime can end this connection, and receiving data must not extend it.
    for (int i = 0; i < 10; ++i) {
        trickling->send("G");
        clock.advance(Duration(0.29));
        processEventsFor(std::chrono::milliseconds(2));
    }
    // Now at 2.99 s, still inside the lifetime; the 0.011 s added below makes 3.001 s.
    clock.advance(Duration(0.09));
    EXPECT_TRUE(silent->staysOpen());
    EXPECT_TRUE(trickling->staysOpen());
    EXPECT_EQ(server.connectionCount(), 2);

    clock.advance(Duration(0.011));
    EXPECT_TRUE(silent->waitForClose());
    EXPECT_TRUE(trickling->waitForClose());
    EXPECT_TRUE(silent->received().isEmpty());
    EXPECT_TRUE(trickling->received().isEmpty());
    EXPECT_EQ(server.connectionCount(), 0);
    // No sleep is left behind for a closed connection.
    processEventsUntil([&] { return clock.pendingSleepers() == 0; });
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

// Each connection has its own lifetime from its acceptance, however the ones before it ended:
// one closed early, one ended by its lifetime, one answered and one accepted later.
TEST_F(OneRequestServerTests, LifetimesRunFromEachAcceptanceNotFromTheFirst)
{
    // Accepted at 0 s and due at 3 s. The next one comes at 1 s and leaves by itself; the last two
    // come at 2 s, one of them answered at once and the other due at 5 s.
    auto first = connectClient();
    clock.advance(Duration(1));
    auto leaving = connectClient();
    leaving->finishSending();
    ASSERT_TRUE(leaving->waitForClose());
    clock.advance(Duration(1));
    auto answered = connectClient();
    answered->send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(answered->waitForClose());
    auto last = connectClient();

    // Now at 3.001 s: only the first connection is due.
    clock.advance(Duration(1.001));
    EXPECT_TRUE(first->waitForClose());
    EXPECT_TRUE(last->staysOpen());
    // Now at 4.501 s, past the 4 s at which the connection that left early would have been due.
    // Its end must not take the remaining one along.
    clock.advance(Duration(1.5));
    EXPECT_TRUE(last->staysOpen());
    EXPECT_EQ(server.connectionCount(), 1);
    // Now at 5.001 s, just past the last deadline.
    clock.advance(Duration(0.5));
    EXPECT_TRUE(last->waitForClose());
    EXPECT_EQ(server.openSocketCount(), 0);
    processEventsUntil([&] { return clock.pendingSleepers() == 0; });
    EXPECT_EQ(clock.pendingSleepers(), 0);

    // After a quiet spell, a new connection gets its whole lifetime again.
    clock.advance(Duration(10));
    // No sleep was pending before this, so the server has to start a new one, counted from this
    // acceptance and not from an earlier deadline.
    auto later = connectClient();
    clock.advance(Duration(2.9));
    EXPECT_TRUE(later->staysOpen());
    clock.advance(Duration(0.2));
    EXPECT_TRUE(later->waitForClose());
}

TEST_F(OneRequestServerTests, ConnectionBeyondTheCapIsClosedAtOnceAndItsPlaceComesBack)
{
    std::vector<std::unique_ptr<RawTCPClient>> open;
    for (int i = 0; i < 3; ++i)
        open.push_back(connectClient());
    EXPECT_EQ(server.connectionCount(), 3);

    // The kernel may complete the handshake before the server applies its cap, so the client sees
    // a connection that closes without an answer, not a failed connect.
    auto fourth = connectClient();
    EXPECT_TRUE(fourth->waitForClose());
    EXPECT_TRUE(fourth->received().isEmpty());
    EXPECT_EQ(server.connectionCount(), 3);

    open[0]->send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(open[0]->waitForClose());
    // Two of the three places are still taken, so this client is answered only if the finished one
    // gave its place back.
    auto next = connectClient();
    next->send("GET /next HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(next->waitForClose());
    EXPECT_EQ(next->received(), QByteArray("127.0.0.1 GET /next HTTP/1.1"));
}

TEST_F(OneRequestServerTests, RefusedPeerIsClosedUnheard)
{
    auto refused = connectClient(QHostAddress(QStringLiteral("192.168.77.6")));
    // A whole valid request, so that the empty list of heads shows it was the refusal that kept it
    // from the responder.
    refused->send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(refused->waitForClose());
    EXPECT_TRUE(refused->received().isEmpty());
    EXPECT_TRUE(heads.isEmpty());

    auto admitted = connectClient(QHostAddress(QStringLiteral("192.168.77.5")));
    admitted->send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(admitted->waitForClose());
    EXPECT_EQ(admitted->received(), QByteArray("192.168.77.5 GET / HTTP/1.1"));
    // The admission callback was asked once for each connection, in the order they came.
    EXPECT_EQ(peers, (QStringList {QStringLiteral("192.168.77.6"), QStringLiteral("192.168.77.5")}));
}

TEST_F(OneRequestServerTests, ClosingDropsOpenConnectionsAndAResponderMayCloseTheServer)
{
    auto waiting = connectClient();
    auto asking = connectClient();
    // Closes the server while its own responder is still running. The answer returned afterwards
    // has no connection to go to, so the asking client receives nothing.
    duringAnswer = [this] { server.close(); };
    asking->send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(asking->waitForClose());
    EXPECT_TRUE(waiting->waitForClose());
    EXPECT_TRUE(asking->received().isEmpty());
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.connectionCount(), 0);

    // The port is free again, and a taken one is refused.
    duringAnswer = nullptr;
    // A closed server can listen again, here on a newly picked port.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    OneRequestServer second {clock, {3, Duration(3), 64}, [](const QString &) { return true; },
        [](QByteArrayView, const QString &) { return QByteArray(); }};
    // Fails because the first server is listening on that same port, and must leave the second one
    // not listening.
    EXPECT_FALSE(second.listen(QHostAddress::LocalHost, server.port()));
    EXPECT_FALSE(second.isListening());
}

// A listener that cannot take a connection (no file descriptor left) stops accepting for good:
// the server says so and closes, rather than looking ready and answering no one.
TEST_F(OneRequestServerTests, ListenerThatCannotAcceptReportsFailure)
{
    int failures = 0;
    QObject::connect(&server, &OneRequestServer::failed, &server, [&] { ++failures; });
    RawTCPClient client;
    // Only starts the connect. Were events processed before the descriptors run out, the server
    // could accept the client normally.
    client.startConnecting(QHostAddress::LocalHost, server.port());
    // Every descriptor but none is taken once the client has its own.
    AllDescriptorsTaken taken;
    processEventsUntil([&] { return failures > 0; });
    // Given back before the checks, so that what follows can open descriptors again.
    taken.release();
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(heads.isEmpty());
}
