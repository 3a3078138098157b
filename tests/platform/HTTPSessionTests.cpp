/*
 * Runs HTTPSession against a stub server on real sockets while a virtual clock drives its
 * time-outs. A test queues answers on the server, starts a request, waits in the event loop until
 * the server has seen it or the outcome is done, then checks both sides. Because sockets use real
 * time and time-outs use the clock, a test must wait for bytes to arrive before it advances the
 * clock. The second fixture adds another session on the same server and clock to show that
 * sessions do not affect one another.
 */
#include "tests/support/QtPrinters.h"

#include "platform/HTTPSession.h"
#include "tests/platform/HTTPSendOutcome.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/SentinelRequest.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubHTTPServer.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkProxy>

#include <memory>
#include <optional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

using Answer = StubHTTPServer::Answer;

using Outcome = HTTPSendOutcome;

class HTTPSessionTest : public ::testing::Test {
protected:
    // Starts a request and returns without waiting for it. The coroutine and the caller share the
    // outcome, so it stays valid even if the caller lets go of it before the request ends.
    std::shared_ptr<Outcome> start(HTTPSession &session, HTTPRequest request, CancellationToken token = {})
    {
        auto outcome = std::make_shared<Outcome>();
        captureSend(session.send(std::move(request), token), outcome);
        return outcome;
    }

    std::shared_ptr<Outcome> start(HTTPRequest request, CancellationToken token = {})
    {
        return start(session, std::move(request), token);
    }

    // Sends a GET and waits for its response. If the request ends in an error, is cancelled or
    // does not end in time, this throws, so a test that uses it needs no check for a missing
    // response.
    HTTPResponse get(const QString &path)
    {
        auto outcome = start({server.url(path)});
        EXPECT_TRUE(processEventsUntil([&] { return outcome->done; }));
        if (!outcome->response)
            throw std::runtime_error("no response");
        return *outcome->response;
    }

    // Sends one more request and waits for its answer. A request that was to go out before it
    // has reached the server by then, so a "nothing more was sent" check after it cannot pass
    // only because that request is late.
    void sendSentinel()
    {
        server.enqueue(Answer {200, {}, "sentinel"});
        get(QString::fromLatin1(sentinelPath));
    }

    // The requests the server has seen, without the sentinels.
    QList<StubHTTPServer::Request> requestsBesidesSentinels() const { return withoutSentinels(server.requests()); }

    // Waits for a total: it counts the requests since the server was made, sentinels included, not
    // those since the last call.
    bool arrived(int requests)
    {
        return processEventsUntil([&] { return server.requests().size() >= requests; });
    }
    static bool finished(const std::shared_ptr<Outcome> &outcome)
    {
        return processEventsUntil([&] { return outcome->done; });
    }

    // Members are destroyed in reverse order, so the session goes first, while the server and the
    // clock it was given still exist.
    VirtualClock clock;
    StubHTTPServer server;
    // Five seconds may pass without any bytes and eight for the whole exchange; the time-out tests
    // below count on these two numbers.
    HTTPSession session {HTTPSession::Configuration {.requestTimeout = 5s, .resourceTimeout = 8s}, clock};
};

TEST_F(HTTPSessionTest, ARedirectIsTheFinalAnswerAndItsTargetIsNeverRequested)
{
    const QByteArray target = server.url(QStringLiteral("/elsewhere")).toEncoded();
    server.enqueue(Answer {302, {{"Location", target}}, "moved"});
    // Ready for a client that follows the redirect. When none does, it is still queued and answers
    // the sentinel, whose body is not checked.
    server.enqueue(Answer {200, {}, "followed"});

    const HTTPResponse response = get(QStringLiteral("/start"));
    EXPECT_EQ(response.statusCode, 302);
    EXPECT_EQ(response.header("location"), target);
    EXPECT_EQ(response.body, "moved");
    sendSentinel(); // a followed redirect would have reached the server before it
    ASSERT_EQ(requestsBesidesSentinels().size(), 1);
    EXPECT_EQ(requestsBesidesSentinels()[0].target, "/start");
}

TEST_F(HTTPSessionTest, CookiesAreNeitherKeptNorSent)
{
    // Path=/ covers /b as well, so a session that kept the cookie would send it with the second
    // request.
    server.enqueue(Answer {200, {{"Set-Cookie", "session=abc; Path=/"}}, "one"});
    server.enqueue(Answer {200, {}, "two"});
    EXPECT_EQ(get(QStringLiteral("/a")).header("Set-Cookie"), "session=abc; Path=/");
    EXPECT_EQ(get(QStringLiteral("/b")).body, "two");
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(server.requests()[1].hasHeader("Cookie"));
}

TEST_F(HTTPSessionTest, EveryHTTPStatusIsAResponse)
{
    // A status of 400 or above is not an HTTPError, not even a 401 that asks for credentials:
    // get() would throw if one were.
    const struct {
        int status;
        StubHeaders headers;
    } cases[] = {
        {200, {}},
        {204, {}},
        {304, {}},
        {400, {}},
        {401, {{"WWW-Authenticate", "Basic realm=\"x\""}}},
        {403, {}},
        {404, {}},
        {429, {{"Retry-After", "3"}}},
        {500, {}},
        {503, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // HTTP allows no body with 204 and 304, so those rows expect an empty one.
        const QByteArray body
            = (c.status == 204 || c.status == 304) ? QByteArray() : "body " + QByteArray::number(c.status);
        server.enqueue(Answer {c.status, c.headers, body});
        const HTTPResponse response = get(QStringLiteral("/status"));
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(response.body, body);
    }
}

TEST_F(HTTPSessionTest, MethodTargetHeadersAndBodyArriveAsSent)
{
    server.enqueue(Answer {201, {{"X-Reply", "yes"}}, "made"});
    // The query holds an escaped space, which must reach the server still written as %20.
    HTTPRequest request {server.url(QStringLiteral("/api/items?room_id=R1&x=%20y")), "POST",
        {{"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}}, R"({"name":"Welcome"})"};
    auto outcome = start(request);
    ASSERT_TRUE(finished(outcome));
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode, 201);
    // Header names are matched without regard to case, and a missing header reads as empty rather
    // than failing.
    EXPECT_EQ(outcome->response->header("x-REPLY"), "yes");
    EXPECT_EQ(outcome->response->header("X-Missing"), "");

    ASSERT_EQ(server.requests().size(), 1);
    const auto &seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/items?room_id=R1&x=%20y");
    EXPECT_EQ(seen.header("Authorization"), "Bearer t0k");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"name":"Welcome"})");
    EXPECT_FALSE(seen.hasHeader("Cookie"));

    // The session's next request carries its own URL and headers and nothing of the first one's.
    server.enqueue(Answer {200, {}, {}});
    ASSERT_TRUE(finished(start({server.url(QStringLiteral("/t")), "DELETE", {{"Authorization", "Bearer other"}}})));
    ASSERT_EQ(server.requests().size(), 2);
    const auto &next = server.requests()[1];
    EXPECT_EQ(next.method, "DELETE");
    EXPECT_EQ(next.target, "/t");
    EXPECT_EQ(next.header("Authorization"), "Bearer other");
    EXPECT_FALSE(next.hasHeader("Content-Type"));
}

TEST_F(HTTPSessionTest, NoProxyCanCatchRequests)
{
    // Qt never proxies loopback, so the target is a test address (only inside the test namespace).
    StubHTTPServer target(QHostAddress(QStringLiteral("192.168.77.1")));
    if (!target.isListening())
        GTEST_SKIP() << "needs the test network namespace (tests/run-in-netns.sh)";
    // An application-wide proxy stands for any the environment or the system might set.
    StubHTTPServer proxy;
    // The proxy has an answer ready, so a request that went through it would end at once with the
    // wrong body instead of hanging.
    proxy.enqueue(Answer {200, {}, "via proxy"});
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    // Made after the proxy is set, so that the session has the chance to pick it up.
    HTTPSession fresh({}, clock);
    target.enqueue(Answer {200, {}, "direct"});
    auto outcome = start(fresh, {target.url(QStringLiteral("/p"))});
    const bool ended = finished(outcome);
    // The proxy applies to the whole process, so it is taken back before an assertion can leave
    // the test; otherwise later tests would run with it.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->body, "direct");
    EXPECT_EQ(proxy.requests().size(), 0);
}

TEST_F(HTTPSessionTest, ABodyOverTheLimitFailsWithoutWaitingForTheRest)
{
    const QByteArray kilobyte(1024, 'x');
    const struct {
        const char *name;
        Answer answer;
        bool tooLarge;
    } cases[] = {
        // The server never ends these answers: only the limit can end them.
        {"declared length over the limit", Answer::streamed(200, {{"Content-Length", "1000000"}}, kilobyte.left(10)),
            true},
        {"no length, streaming past the limit", Answer::streamed(200, {}, kilobyte + kilobyte), true},
        {"whole answer one byte over", Answer {200, {}, kilobyte + 'y'}, true},
        {"whole answer exactly at the limit", Answer {200, {}, kilobyte}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so the count of abandoned answers starts from zero.
        StubHTTPServer stub;
        // The limit itself is allowed: 1024 bytes pass and 1025 fail.
        HTTPSession limited(HTTPSession::Configuration {.maximumBodyBytes = 1024}, clock);
        stub.enqueue(c.answer);
        auto outcome = start(limited, {stub.url(QStringLiteral("/big"))});
        ASSERT_TRUE(finished(outcome));
        if (c.tooLarge) {
            EXPECT_EQ(outcome->error, HTTPError::bodyTooLarge);
            if (c.answer.delivery == Answer::Delivery::streamed) {
                // The failed request must also close its connection. The server notices that
                // through its socket, a little later than the client.
                EXPECT_TRUE(processEventsUntil([&] { return stub.abandonedAnswers() == 1; }));
            }
        } else {
            ASSERT_TRUE(outcome->response);
            EXPECT_EQ(outcome->response->body.size(), 1024);
        }
    }
}

TEST_F(HTTPSessionTest, TheIdleTimeOutEndsARequestTheServerNeverAnswers)
{
    server.enqueue(Answer::held());
    auto outcome = start({server.url(QStringLiteral("/slow"))});
    // The clock may move once the request is in flight; moved earlier, the time would pass before
    // the wait being tested had begun.
    ASSERT_TRUE(arrived(1));
    clock.advance(4.9s);
    EXPECT_FALSE(outcome->done);
    clock.advance(0.1s);
    // Checked without running the event loop: advancing the clock to exactly 5 s has to end the
    // request within that call.
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->error, HTTPError::timedOut);
    EXPECT_TRUE(processEventsUntil([&] { return server.abandonedAnswers() == 1; }));
}

TEST_F(HTTPSessionTest, ArrivingBytesRestartTheIdleTimeOutButNotTheResourceTimeOut)
{
    server.enqueue(Answer::streamed(200, {}, "first"));
    auto outcome = start({server.url(QStringLiteral("/stream"))});
    ASSERT_TRUE(arrived(1));
    processEventsFor(50ms); // the head and first bytes reach the client
    // Still inside the 5 s idle limit. Without a restart by the next bytes, the request would end
    // at 5 s and fail the check at 7.9 s.
    clock.advance(4s);
    server.streamMore("more");
    // The bytes travel over a real socket, so the client must be given real time to read them
    // before the clock moves on; unread, they would not restart the idle time-out.
    processEventsFor(50ms);
    clock.advance(3.9s); // 7.9 s in: the idle deadline moved to 9 s
    EXPECT_FALSE(outcome->done);
    clock.advance(0.1s); // 8 s: the whole exchange took too long
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->error, HTTPError::timedOut);
}

TEST_F(HTTPSessionTest, CancellingAbortsTheRequestAtOnce)
{
    server.enqueue(Answer::held());
    CancellationSource source;
    auto outcome = start({server.url(QStringLiteral("/held"))}, source.token());
    ASSERT_TRUE(arrived(1));
    // Measures real time. The virtual clock stands still here, so it is the cancel that ends the
    // request and not a time-out.
    QElapsedTimer elapsed;
    elapsed.start();
    source.cancel();
    ASSERT_TRUE(finished(outcome));
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_TRUE(processEventsUntil([&] { return server.abandonedAnswers() == 1; }));
    // Ten seconds is past both the 5 s and the 8 s limit, so a timer left running would fire now.
    clock.advance(10s); // no time-out or late answer after the cancel
    EXPECT_FALSE(outcome->error);

    // The token is already cancelled, so this request must end without reaching the server. The
    // sentinel proves that, leaving /held as the one request counted.
    auto already = start({server.url(QStringLiteral("/never"))}, source.token());
    ASSERT_TRUE(finished(already));
    EXPECT_TRUE(already->cancelled);
    sendSentinel();
    EXPECT_EQ(requestsBesidesSentinels().size(), 1);
}

TEST_F(HTTPSessionTest, DestroyingTheSessionResumesItsWaiters)
{
    server.enqueue(Answer::held());
    server.enqueue(Answer::held());
    auto doomed = std::make_unique<HTTPSession>(HTTPSession::Configuration {}, clock);
    auto first = start(*doomed, {server.url(QStringLiteral("/1"))});
    auto second = start(*doomed, {server.url(QStringLiteral("/2"))});
    ASSERT_TRUE(arrived(2));
    // Destroying the session with two requests in flight must end both as cancelled; a waiter that
    // was never resumed would leave its outcome undone.
    doomed.reset();
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
    EXPECT_TRUE(first->cancelled);
    EXPECT_TRUE(second->cancelled);
    // The time-outs of both requests must be gone too, since the clock outlives the session.
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(HTTPSessionTest, ACompressedBodyArrivesDecompressedAndComplete)
{
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end.
    const QByteArray gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xab\x56\x2a\xc9\xcc\x4d\x2d\x2a\x56\xb2\x8a"
                             "\x56\xca\x48\xcd\xc9\xc9\x57\xd2\x41\xa3\x63\x6b\x01\xfb\xfe\x86\x8e\x24\x00\x00\x00",
        42);
    server.enqueue(Answer {200, {{"Content-Encoding", "gzip"}}, gzipped});
    EXPECT_EQ(get(QStringLiteral("/z")).body, R"({"timers":["hello","hello","hello"]})");
}

TEST_F(HTTPSessionTest, SeveralRequestsRunAtOnce)
{
    server.enqueue(Answer::held(Answer {200, {}, "a"}));
    server.enqueue(Answer::held(Answer {200, {}, "b"}));
    auto first = start({server.url(QStringLiteral("/a"))});
    auto second = start({server.url(QStringLiteral("/b"))});
    ASSERT_TRUE(arrived(2)); // both are in flight before either is answered
    server.release();
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
    ASSERT_TRUE(first->response && second->response);
    // The requests use separate connections, so either may arrive first and take "a". The sum of
    // the sizes, 1 + 1, holds in both orders.
    EXPECT_EQ(first->response->body.size() + second->response->body.size(), 2);
}

TEST_F(HTTPSessionTest, AnAnswerInSmallPiecesArrivesWholeOverAKeptAliveConnection)
{
    server.enqueue(Answer::inPieces(Answer {200, {{"Content-Type", "application/json"}}, R"({"timers":[1,2,3]})"}, 7));
    server.enqueue(Answer {200, {}, "second"});
    EXPECT_EQ(get(QStringLiteral("/1")).body, R"({"timers":[1,2,3]})");
    EXPECT_EQ(get(QStringLiteral("/2")).body, "second");
    ASSERT_EQ(server.requests().size(), 2);
    // The connection number shows that the second request came in on the first one's connection:
    // the pieced answer was read to its exact end and left the connection usable.
    EXPECT_EQ(server.requests()[1].connection, 1);
}

TEST_F(HTTPSessionTest, TransportFailuresAreHTTPErrors)
{
    const quint16 unused = closedPort();
    // Zero means that no closed port was found, and then the next request would test nothing.
    ASSERT_NE(unused, 0);

    auto refused = start({QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(unused))});
    ASSERT_TRUE(finished(refused));
    EXPECT_EQ(refused->error, HTTPError::cannotConnect);

    // Qt sends a request again, once, when its connection closed before any answer.
    StubHTTPServer dropping;
    // Three drops are more than the two attempts, so the repeated request meets a closed
    // connection as well.
    for (int i = 0; i < 3; ++i)
        dropping.enqueue(Answer::dropped());
    auto dropped = start({dropping.url(QStringLiteral("/drop"))});
    ASSERT_TRUE(finished(dropped));
    EXPECT_EQ(dropped->error, HTTPError::connectionLost);

    // Promises 100 bytes and sends 7, so closing the connection leaves the body short.
    server.enqueue(Answer::streamed(200, {{"Content-Length", "100"}}, "partial"));
    auto cut = start({server.url(QStringLiteral("/cut"))});
    ASSERT_TRUE(arrived(1));
    // Lets the head and the first bytes reach the client, so that the loss falls in the middle of
    // the body.
    processEventsFor(20ms);
    server.closeConnections();
    ASSERT_TRUE(finished(cut));
    EXPECT_EQ(cut->error, HTTPError::connectionLost);
}

TEST_F(HTTPSessionTest, OnlyAbsoluteHTTPURLsAreSent)
{
    // No URL at all, a relative one, other schemes, and http without a host: all must fail as
    // badURL, before any attempt to connect.
    const char *urls[] = {"", "/relative/path", "ftp://127.0.0.1/file", "file:///etc/hostname", "http:///nohost",
        "data:text/plain,hello"};
    for (const char *text : urls) {
        SCOPED_TRACE(text);
        auto outcome = start({QUrl(QString::fromUtf8(text))});
        ASSERT_TRUE(finished(outcome));
        EXPECT_EQ(outcome->error, HTTPError::badURL);
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

// The sessions of a thread share the transport underneath; each still keeps to itself.
class HTTPSessionsSideBySide : public HTTPSessionTest {
protected:
    // Waits 60 s where the inherited session waits 5 s, on the same clock, so one advance can end
    // a request of one and not of the other.
    HTTPSession other {HTTPSession::Configuration {.requestTimeout = 60s}, clock};
};

TEST_F(HTTPSessionsSideBySide, ACookieOneSessionReceivesIsNotSentByAnother)
{
    server.enqueue(Answer {200, {{"Set-Cookie", "session=abc; Path=/"}}, "one"});
    server.enqueue(Answer {200, {}, "two"});
    // The cookie's path covers /b on the same server, so a cookie store shared by the sessions
    // would send it there.
    EXPECT_EQ(get(QStringLiteral("/a")).header("Set-Cookie"), "session=abc; Path=/");
    auto outcome = start(other, {server.url(QStringLiteral("/b"))});
    ASSERT_TRUE(finished(outcome));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(server.requests()[1].hasHeader("Cookie"));
}

TEST_F(HTTPSessionsSideBySide, EndingOneSessionsRequestsLeavesTheOthersRunning)
{
    // The two ways to end a session's requests from outside: cancelling their token, or destroying
    // the session.
    const std::function<void(CancellationSource &, std::unique_ptr<HTTPSession> &)> endings[] = {
        [](CancellationSource &source, auto &) { source.cancel(); },
        [](auto &, std::unique_ptr<HTTPSession> &doomed) { doomed.reset(); },
    };
    int requests = 0;
    for (const auto &end : endings) {
        // The server lives through both rounds and arrived() counts in total, so the second round
        // waits for 4 requests.
        requests += 2;
        server.enqueue(Answer::held());
        server.enqueue(Answer::held());
        auto doomed = std::make_unique<HTTPSession>(HTTPSession::Configuration {}, clock);
        CancellationSource source;
        auto ended = start(*doomed, {server.url(QStringLiteral("/ended"))}, source.token());
        auto kept = start(other, {server.url(QStringLiteral("/kept"))});
        ASSERT_TRUE(arrived(requests));
        end(source, doomed);
        ASSERT_TRUE(finished(ended));
        EXPECT_TRUE(ended->cancelled);
        // Checked before the release: the other request must still be waiting for its answer,
        // neither cancelled nor failed.
        EXPECT_FALSE(kept->done);
        server.release();
        ASSERT_TRUE(finished(kept));
        ASSERT_TRUE(kept->response);
        EXPECT_EQ(kept->response->statusCode, 200);
    }
}

TEST_F(HTTPSessionsSideBySide, EachSessionKeepsItsOwnTimeOut)
{
    server.enqueue(Answer::held());
    server.enqueue(Answer::held());
    auto quick = start({server.url(QStringLiteral("/quick"))});
    auto patient = start(other, {server.url(QStringLiteral("/patient"))});
    ASSERT_TRUE(arrived(2));
    // Exactly the first session's idle limit, and 5 s into the other's 60 s.
    clock.advance(5s);
    ASSERT_TRUE(quick->done);
    EXPECT_EQ(quick->error, HTTPError::timedOut);
    EXPECT_FALSE(patient->done);
    // 5 s + 55 s reaches the 60 s of the second session, which the first one's time-out must not
    // have moved.
    clock.advance(55s);
    ASSERT_TRUE(patient->done);
    EXPECT_EQ(patient->error, HTTPError::timedOut);
}

} // namespace
