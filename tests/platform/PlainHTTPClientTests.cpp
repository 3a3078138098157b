/*
 * Runs HTTPSession against stub servers on the loopback interface, with scripted answers, and
 * checks the bytes sent, the responses or errors handed back, and how many connections were
 * opened. A send does not progress by itself: `start` or `QtReference::send` begins it and returns
 * a shared result, the test then plays the server's part, and turning the event loop lets the
 * result fill in. The comparison tests give the same request and the same raw answer to Qt and to
 * the session in turn. The later tests script whole answers through StubHTTPServer and look at
 * pooling, resending and cancellation. Idle connections are shared by the sessions of a thread, so
 * the lifetime of a session matters as much as the requests it sends.
 */
#include "tests/support/QtPrinters.h"

#include "platform/HTTPSession.h"
#include "tests/platform/HTTPSendOutcome.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubHTTPServer.h"
#include "tests/support/StubTCPServer.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

#include <memory>
#include <optional>

// The http:// requests of HTTPSession go through its own client; https:// ones through Qt. These
// tests hold the two alike (Qt is the reference, run beside it in the test) and cover what only
// the own client does: keep-alive connections, their reuse and the framings of an answer.

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

using Outcome = HTTPSendOutcome;

// Begins a send and returns at once; the caller must turn the event loop, usually through
// `finished`, before reading the outcome. The outcome is shared with `captureSend`, so it does not
// hang on the caller's copy alone.
std::shared_ptr<Outcome> start(HTTPSession &session, HTTPRequest request, CancellationToken token = {})
{
    auto outcome = std::make_shared<Outcome>();
    captureSend(session.send(std::move(request), std::move(token)), outcome);
    return outcome;
}

// Done means ended in whatever way: callers still have to look at `response`, `error` or
// `cancelled` to learn how. A false result means the wait gave up first.
bool finished(const std::shared_ptr<Outcome> &outcome)
{
    return processEventsUntil([&] { return outcome->done; });
}

// The length of the whole request (head and Content-Length body) at `from`, 0 while incomplete.
qsizetype wholeRequestAt(const QByteArray &received, qsizetype from)
{
    const qsizetype headEnd = received.indexOf("\r\n\r\n", from);
    if (headEnd < 0)
        return 0;
    // The 4 counts the blank line that ends the head: for "GET / HTTP/1.1\r\n\r\n" from offset 0,
    // `headEnd` is 14 and the length is 18.
    qsizetype length = headEnd + 4 - from;
    // Lower case makes the search below independent of how a client spells the name. The copy
    // stops before the blank line, so the last header in it has no line end after it.
    const QByteArray head = received.mid(from, headEnd - from).toLower();
    // The leading line end ties the match to the start of a header line, so the same words inside
    // another value do not count.
    const qsizetype field = head.indexOf("\r\ncontent-length: ");
    if (field >= 0) {
        // 18 is the length of the searched text: 2 for the line end, 14 for the name, 2 for the
        // colon and space.
        const qsizetype valueStart = field + 18;
        // When Content-Length is the last header no line end is found, and the -1 passed to `mid`
        // then takes the rest of the head.
        const qsizetype valueEnd = head.indexOf("\r\n", valueStart);
        length += head.mid(valueStart, valueEnd < 0 ? -1 : valueEnd - valueStart).toLongLong();
    }
    // A head that has arrived without its full body still gives 0, so a caller that polls goes on
    // waiting. Bytes beyond this request do not disturb the result.
    return received.size() - from >= length ? length : 0;
}

// The path is put in last, so a percent sequence in it, such as %20, is not taken for a place
// marker by a later `arg`.
QUrl urlOf(const StubTCPServer &server, const QString &path = QStringLiteral("/"))
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path));
}

// Waits for the next whole request after `from` bytes and gives it.
QByteArray nextRequest(StubTCPServer &server, qsizetype from)
{
    // Offsets run over all that the server has received, so a caller notes `received().size()`
    // before it sends. This is an EXPECT because an ASSERT cannot return from a function with a
    // value; after a failed wait the length is 0 and the result is empty.
    EXPECT_TRUE(processEventsUntil([&] { return wholeRequestAt(server.received(), from) > 0; }));
    return server.received().mid(from, wholeRequestAt(server.received(), from));
}

// Qt's own answer to `request`, sent as HTTPSession sent everything before it had a client of
// its own: the reference these tests hold the client to.
struct QtResult {
    bool done = false;
    // Stays 0 when the reply ends without a status line, because the missing attribute converts to
    // 0.
    int status = 0;
    // A list of pairs rather than a map, so comparing it also checks order and repeated names.
    HTTPHeaders headers;
    QByteArray body;
};

// Sends through QNetworkAccessManager with proxy, redirects, cookies and cache switched off, which
// leaves the bare exchange to compare. It must outlive the replies it has started, since the
// manager is their parent and deletes them with itself.
class QtReference {
public:
    QtReference()
    {
        m_manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        // A 302 is handed over as the answer instead of being followed to its Location.
        m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Replies are deleted by the finished handler in `send`, once it has copied everything out
        // of them.
        m_manager.setAutoDeleteReplies(false);
    }

    std::shared_ptr<QtResult> send(const HTTPRequest &request)
    {
        QNetworkRequest networkRequest(request.url);
        // Keeps the exchange on HTTP/1.1, the form in which the servers here write their answers.
        networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // With cookies left to the manager, a Set-Cookie from one case would be stored and sent
        // along by later cases to the same host.
        networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // Under this setting Qt adds no-cache headers of its own when the caller gives no
        // Cache-Control, so they are part of the bytes that the session has to match.
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        for (const auto &[name, value] : request.headers) {
            // `setRawHeader` replaces an earlier value and ignores letter case in names, so
            // repeats are joined by hand: X-Dup 1, x-dup 2 and X-Dup 3 become "1, 2, 3". An empty
            // earlier value is dropped, so "" followed by "e" gives "e" and not ", e".
            const QByteArray earlier = networkRequest.rawHeader(name);
            networkRequest.setRawHeader(name, earlier.isEmpty() ? value : earlier + ", " + value);
        }
        // `get` takes no body, so a GET that has one goes through `sendCustomRequest` together
        // with the other methods.
        QNetworkReply *reply = nullptr;
        if (request.method == "HEAD")
            reply = m_manager.head(networkRequest);
        else if (request.method == "GET" && request.body.isEmpty())
            reply = m_manager.get(networkRequest);
        else
            reply = m_manager.sendCustomRequest(networkRequest, request.method, request.body);
        auto result = std::make_shared<QtResult>();
        // Failed replies emit finished too, so `done` is set for them as well. The lambda holds
        // its own share of the result, which may outlive the caller's.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, result] {
            result->done = true;
            result->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result->headers = reply->rawHeaderPairs();
            result->body = reply->readAll();
            // The reply is still emitting its signal here, so its deletion waits for the event
            // loop.
            reply->deleteLater();
        });
        return result;
    }

private:
    QNetworkAccessManager m_manager;
};

class PlainHTTPClientTest : public ::testing::Test {
protected:
    // Declared before `session`, which is built with it; members go in reverse order, so the clock
    // is still there while the session is destroyed.
    VirtualClock clock;
    HTTPSession session {HTTPSession::Configuration {.requestTimeout = 5s, .resourceTimeout = 8s}, clock};
};

TEST_F(PlainHTTPClientTest, TheRequestHeadOnTheWireIsQts)
{
    // One server takes both clients' requests, so the port in the Host header is the same and the
    // bytes can be compared whole.
    StubTCPServer server;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    const auto url = [&](const char *rest) { return QUrl(base + QLatin1String(rest)); };
    const struct {
        const char *name;
        HTTPRequest request;
    } cases[] = {
        {"GET with headers", {url("/p?q=1&x=%20y"), "GET", {{"X-Mine", "one"}, {"Authorization", "Bearer t"}}}},
        {"HEAD", {url("/head"), "HEAD"}},
        {"POST with a body",
            {url("/api/items"), "POST", {{"Content-Type", "application/json"}}, R"({"name":"Welcome"})"}},
        {"DELETE without a body", {url("/t"), "DELETE"}},
        {"PUT without a body", {url("/t"), "PUT"}},
        {"GET with a body", {url("/g"), "GET", {}, "payload"}},
        {"repeated names joined at their last place",
            {url("/r"), "GET",
                {{"X-Dup", "1"}, {"Accept", "a"}, {"x-dup", "2"}, {"X-Empty", ""}, {"X-Empty", "e"}, {"X-Dup", "3"}}}},
        {"the caller's own transport headers",
            {url("/own"), "GET",
                {{"User-Agent", "Veltrane"}, {"accept-encoding", "identity"}, {"Connection", "close"},
                    {"Accept-Language", "fr"}}}},
        {"the caller's own Host", {url("/h"), "GET", {{"Host", "elsewhere.example"}}}},
        {"the caller's own cache headers", {url("/c"), "GET", {{"Cache-Control", "max-age=0"}, {"X-A", "a"}}}},
        {"a cache header in other letters", {url("/c"), "GET", {{"X-A", "a"}, {"cache-control", "max-age=0"}}}},
        {"no path", {url(""), "GET"}},
        {"dot segments and a fragment", {url("/a/./b/../c%20d?x=1#part"), "GET"}},
        {"a host name", {QUrl(QStringLiteral("http://localhost:%1/n").arg(server.port())), "GET"}},
    };
    QtReference qt;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each answer ends its connection, so that neither client sends anything twice.
        const QByteArray answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

        const qsizetype qtStart = server.received().size();
        auto qtResult = qt.send(c.request);
        const QByteArray qtBytes = nextRequest(server, qtStart);
        server.write(answer);
        server.closeConnections();
        // Qt's exchange has to be over before `ownStart` is taken, so that the bytes after that
        // mark are the session's.
        ASSERT_TRUE(processEventsUntil([&] { return qtResult->done; }));

        const qsizetype ownStart = server.received().size();
        auto outcome = start(session, c.request);
        const QByteArray ownBytes = nextRequest(server, ownStart);
        server.write(answer);
        server.closeConnections();
        ASSERT_TRUE(finished(outcome));
        ASSERT_TRUE(outcome->response);
        EXPECT_EQ(outcome->response->statusCode, 204);

        // Two failed waits would both give empty bytes and compare equal; this keeps that from
        // passing.
        EXPECT_FALSE(qtBytes.isEmpty());
        // Compares byte for byte, so the order, spelling and spacing of the headers count as well
        // as their values.
        EXPECT_EQ(ownBytes, qtBytes);
    }
}

// A server that writes `answer` to the first request it gets and then, if asked, closes.
struct ScriptedAnswer {
    // The raw answer from status line to body, written as it stands, so a case can hold malformed
    // or unusual framing.
    QByteArray bytes;
    // Needed when an answer gives no length: the close is then what tells the client that the body
    // is complete.
    bool closeAfter = false;
};

// Counts requests from offset 0, so it needs a server that has received nothing yet.
void serveOnce(StubTCPServer &server, const ScriptedAnswer &answer)
{
    nextRequest(server, 0);
    server.write(answer.bytes);
    if (answer.closeAfter)
        server.closeConnections();
}

// The text that the compressed bodies below unpack to: 10 bytes 4000 times over, 40000 in all, far
// more than the 124 bytes of the gzip form, so the output has to grow well past its input.
const QByteArray compressedText = QByteArray("countdown ").repeated(4000);

TEST_F(PlainHTTPClientTest, AnswersArriveAsQtHandsThemOver)
{
    // The length is given because the data holds zero bytes, at which a QByteArray made from the
    // pointer alone would end. It has to be changed along with the data.
    const QByteArray gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc6\xb1\x0d\x00\x20\x08\x00\xb0\x57\xfc\x0d\x67\x58\x34"
        "\xbc\xcf\x21\xb4\x53\xa3\x7e\xbe\x5b\x9d\x27\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc"
        "\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc"
        "\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc"
        "\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xd6\x6f\x00\x6d\xcb\x24\x50\x40\x9c\x00\x00",
        124);
    const QByteArray deflated(
        "\x78\xda\xed\xc6\xb1\x0d\x00\x20\x08\x00\xb0\x57\xfc\x0d\x67\x58\x34\xbc\xcf\x21\xb4\x53\xa3\x7e\xbe"
        "\x5b\x9d\x27\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc"
        "\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc"
        "\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc\xcc"
        "\xcc\xcc\xcc\xcc\xcc\xd6\x6f\x00\xc2\x8b\x93\x43",
        112);
    const QByteArray brotli(
        "\x1b\x3f\x9c\xf8\xc5\x63\x6c\x5d\xfb\xb3\x39\x24\x0e\x0c\x05\x80\x9f\x04\x60\xe6\x2a\x37\x00", 23);
    const QByteArray zstd("\x28\xb5\x2f\xfd\x64\x40\x9b\x95\x00\x00\x50\x63\x6f\x75\x6e\x74\x64\x6f\x77\x6e\x20\x01"
                          "\x00\x33\x9c\xea\x05\x09\x7a\x12\x05\x12",
        32);
    // Content-Length counts the encoded bytes, 124 for the gzip body, and not the 40000 they
    // unpack to.
    const auto encoded = [](const char *encoding, const QByteArray &body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: " + QByteArray(encoding)
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // Chunk sizes are hexadecimal: E announces 14 bytes, line ends within the text included. The
    // chunked gzip body is cut after 50 of its 124 bytes, announced as 32 and 4a, so decoding has
    // to carry on across chunks. HEAD, 204 and 304 end with their head, so a Content-Length there
    // must not make the client wait for a body.
    const struct {
        const char *name;
        QByteArray method;
        ScriptedAnswer answer;
        QByteArray body; // what both hand over
    } cases[] = {
        {"repeated headers in any case, spaces around values", "GET",
            {"HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\nx-a:   2  \r\nSet-Cookie: a=1\r\nX-Empty:\r\n"
             "Set-Cookie: b=2\r\nX-Empty: e\r\nX-Last: z\r\n\r\nok"},
            "ok"},
        {"gzip", "GET", {encoded("gzip", gzipped)}, compressedText},
        {"deflate", "GET", {encoded("deflate", deflated)}, compressedText},
        {"br", "GET", {encoded("br", brotli)}, compressedText},
        {"zstd", "GET", {encoded("zstd", zstd)}, compressedText},
        {"an encoding it does not know", "GET", {encoded("identity", "plain")}, "plain"},
        {"chunked with an extension and a trailer", "GET",
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n6\r\npedia \r\n"
             "E\r\nin \r\n\r\nchunks.\r\n0\r\nX-Trailer: t\r\n\r\n"},
            "Wikipedia in \r\n\r\nchunks."},
        {"chunked gzip", "GET",
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n"
                + QByteArray::number(50, 16) + "\r\n" + gzipped.left(50) + "\r\n" + QByteArray::number(74, 16) + "\r\n"
                + gzipped.mid(50) + "\r\n0\r\n\r\n"},
            compressedText},
        {"a body that runs until the close", "GET", {"HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nall of it", true}, "all of it"},
        {"HTTP/1.0 until the close", "GET", {"HTTP/1.0 200 OK\r\n\r\nold", true}, "old"},
        {"HEAD with a length", "HEAD", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}, ""},
        {"204 with a length", "GET", {"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n"}, ""},
        {"304", "GET", {"HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n"}, ""},
        {"100 Continue first", "GET",
            {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}, "gone"},
        {"another 1xx", "GET", {"HTTP/1.1 199 Odd\r\nX-A: 1\r\n\r\n"}, ""},
        {"a redirect", "GET", {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"}, ""},
        {"bare line ends", "GET", {"HTTP/1.1 200 OK\nContent-Length: 3\nX-A: b\n\nabc"}, "abc"},
    };
    QtReference qt;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StubTCPServer qtServer;
        auto qtResult = qt.send({urlOf(qtServer), c.method});
        serveOnce(qtServer, c.answer);
        ASSERT_TRUE(processEventsUntil([&] { return qtResult->done; }));

        StubTCPServer ownServer;
        auto outcome = start(session, {urlOf(ownServer), c.method});
        serveOnce(ownServer, c.answer);
        ASSERT_TRUE(finished(outcome));
        ASSERT_TRUE(outcome->response);

        // Qt is checked against the table too, so a wrong expectation shows up here and not as a
        // difference in the session.
        EXPECT_EQ(qtResult->body, c.body);
        EXPECT_EQ(outcome->response->statusCode, qtResult->status);
        // Status and headers have no expected values in the table: what Qt reports is the
        // expectation, including how repeated names are presented.
        EXPECT_EQ(outcome->response->headers, qtResult->headers);
        EXPECT_EQ(outcome->response->body, c.body);
    }
}

// The kind depends on what went wrong first. A close before the framing is complete is
// `connectionLost`, even with a half-received gzip body; bytes that arrived but cannot be read are
// `other`. "not gzip!" fills its 9 bytes exactly, so there it is the decoding that fails.
TEST_F(PlainHTTPClientTest, AnAnswerCutShortOrUnreadableIsATransportError)
{
    const struct {
        const char *name;
        QByteArray bytes; // then the server closes
        HTTPError::Kind error;
    } cases[] = {
        {"nothing at all", "", HTTPError::connectionLost},
        {"part of the head", "HTTP/1.1 200 OK\r\nContent-Le", HTTPError::connectionLost},
        {"short of its Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", HTTPError::connectionLost},
        {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", HTTPError::connectionLost},
        {"before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n",
            HTTPError::connectionLost},
        {"before the end of the trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n",
            HTTPError::connectionLost},
        {"short of a compressed body's length",
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 124\r\n\r\n\x1f\x8b\x08\x00",
            HTTPError::connectionLost},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", HTTPError::other},
        {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", HTTPError::other},
        {"a body that is not what it says",
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!", HTTPError::other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StubTCPServer server;
        auto outcome = start(session, {urlOf(server, QStringLiteral("/cut"))});
        serveOnce(server, {c.bytes, true});
        ASSERT_TRUE(finished(outcome));
        EXPECT_EQ(outcome->error, c.error);
        EXPECT_EQ(server.connectionCount(), 1); // a fresh connection is never tried twice
    }
}

TEST_F(PlainHTTPClientTest, AConnectionIsReusedOnlyAfterAnAnswerThatLeavesItOpenAndRead)
{
    const struct {
        const char *name;
        QByteArray method;
        QByteArray answer;
        // Whether the second request is expected on the first one's connection.
        bool reused;
    } cases[] = {
        {"Content-Length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        {"chunked", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true},
        {"HTTP/1.0 with keep-alive", "GET", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
            true},
        {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", true},
        {"Connection: close", "GET", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.0 without keep-alive", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        {"more than the answer", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200", false},
        {"a POST goes on a connection of its own", "POST", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StubTCPServer server;
        auto first = start(session, {urlOf(server, QStringLiteral("/1")), c.method});
        nextRequest(server, 0);
        // The server leaves the connection open in every case, so a second connection is the
        // client's own choice. After "ok" with surplus bytes, reuse would make those bytes the
        // start of the next answer.
        server.write(c.answer);
        ASSERT_TRUE(finished(first));
        ASSERT_TRUE(first->response);

        // Marks the end of the first request, so that the wait below cannot be met by it.
        const qsizetype from = server.received().size();
        auto second = start(session, {urlOf(server, QStringLiteral("/2")), c.method});
        EXPECT_TRUE(nextRequest(server, from).startsWith(c.method + " /2 "));
        server.write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
        ASSERT_TRUE(finished(second));
        ASSERT_TRUE(second->response);
        // The answer to HEAD is written with a body all the same; the client must end at the head
        // and hand over nothing.
        EXPECT_EQ(second->response->body, c.method == "HEAD" ? "" : "two");
        EXPECT_EQ(server.connectionCount(), c.reused ? 1 : 2);
    }
}

TEST_F(PlainHTTPClientTest, ARequestOnAConnectionTheServerJustClosedGoesOnceMoreOnANewOne)
{
    using Answer = StubHTTPServer::Answer;
    for (const QByteArray method : {"GET", "DELETE"}) {
        SCOPED_TRACE(method.constData());
        StubHTTPServer server;
        server.enqueue(Answer {200, {}, "first"});
        server.enqueue(Answer {200, {}, "second"});
        auto first = start(session, {server.url(QStringLiteral("/1")), method});
        ASSERT_TRUE(finished(first));
        ASSERT_TRUE(first->response);
        // The close has not reached the client yet: its idle connection still looks open.
        server.closeConnections();
        // No events may run between the close and this send. If they did, the client could notice
        // the close and simply connect anew, and the resending would go untested.
        auto second = start(session, {server.url(QStringLiteral("/2")), method});
        ASSERT_TRUE(finished(second));
        ASSERT_TRUE(second->response) << (second->error ? int(*second->error) : -1);
        EXPECT_EQ(second->response->body, "second");
        // One connection for the first request and one for the resend; the attempt on the closed
        // connection reached the server as no request, hence two requests below.
        EXPECT_EQ(server.connectionCount(), 2);
        ASSERT_EQ(server.requests().size(), 2);
        EXPECT_EQ(server.requests()[1].target, "/2");
    }

    // Only once: a new connection that closes without an answer ends the request.
    StubHTTPServer server;
    // The first answer leaves an idle connection. The second request is dropped on it, then
    // dropped again on the new one, and must end there; the fourth answer would let a further
    // attempt succeed and so fail the test.
    server.enqueue(Answer {200, {}, "first"});
    server.enqueue(Answer::dropped());
    server.enqueue(Answer::dropped());
    server.enqueue(Answer {200, {}, "too late"});
    ASSERT_TRUE(finished(start(session, {server.url(QStringLiteral("/1"))})));
    auto second = start(session, {server.url(QStringLiteral("/2"))});
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(second->error, HTTPError::connectionLost);
    // The first request, the attempt on the pooled connection and a single resend.
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(PlainHTTPClientTest, SessionsOfAThreadShareIdleConnectionsUntilTheLastGoes)
{
    using Answer = StubHTTPServer::Answer;
    StubHTTPServer server;
    for (int i = 0; i < 3; ++i)
        server.enqueue(Answer {200, {}, "ok"});
    // Its timeouts differ from those of the fixture's session, so sharing a connection does not
    // depend on equal configurations.
    auto first = std::make_unique<HTTPSession>(HTTPSession::Configuration {}, clock);
    ASSERT_TRUE(finished(start(*first, {server.url(QStringLiteral("/a"))})));
    first.reset(); // its connection stays in the pool for the others
    ASSERT_TRUE(finished(start(session, {server.url(QStringLiteral("/b"))})));
    {
        HTTPSession other({}, clock);
        ASSERT_TRUE(finished(start(other, {server.url(QStringLiteral("/c"))})));
    }
    ASSERT_EQ(server.requests().size(), 3);
    // The third request still came in on connection 1, though two of the three sessions were
    // destroyed along the way.
    EXPECT_EQ(server.requests()[2].connection, 1);
    EXPECT_EQ(server.openConnectionCount(), 1);
}

// A plain TEST, because the fixture's session would live on and keep the pool open past the reset
// below.
TEST(PlainHTTPClientPool, ClosesItsIdleConnectionsWithTheLastSession)
{
    using Answer = StubHTTPServer::Answer;
    VirtualClock clock;
    StubHTTPServer server;
    server.enqueue(Answer {200, {}, "ok"});
    auto session = std::make_unique<HTTPSession>(HTTPSession::Configuration {}, clock);
    ASSERT_TRUE(finished(start(*session, {server.url()})));
    EXPECT_EQ(server.openConnectionCount(), 1);
    session.reset();
    // The server learns of the close through the event loop, so the count is waited for and not
    // read straight after the reset.
    EXPECT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
}

TEST_F(PlainHTTPClientTest, CancellingEndsTheRequestInEachPhase)
{
    using Answer = StubHTTPServer::Answer;
    StubHTTPServer server;
    // Starts a request, lets `reach` bring it to the wanted phase, then cancels. A failed ASSERT
    // in here leaves this lambda and not the whole test.
    const auto cancelWhen = [&](const char *phase, const std::function<void()> &reach) {
        SCOPED_TRACE(phase);
        CancellationSource source;
        auto outcome = start(session, {server.url(QStringLiteral("/c"))}, source.token());
        reach();
        source.cancel();
        ASSERT_TRUE(finished(outcome));
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_FALSE(outcome->response);
        // The request's timeouts sleep on the clock; cancelling has to end those waits too, not
        // just the transfer.
        EXPECT_TRUE(processEventsUntil([&] { return clock.pendingSleepers() == 0; }));
    };
    // Connecting: nothing has run yet, not even the connection.
    cancelWhen("connecting", [] {});
    EXPECT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
    EXPECT_TRUE(server.requests().isEmpty());

    // Reading: part of the body is in, the connection cannot carry another request.
    server.enqueue(Answer::streamed(200, {{"Content-Length", "100"}}, "partial"));
    // 7 of the 100 promised bytes are sent, so the client is still reading when it is cancelled.
    // The server having the request does not show that the partial body has arrived, hence the
    // short extra turn of the loop.
    cancelWhen("reading", [&] {
        ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 1; }));
        processEventsFor(20ms);
    });
    // The count runs over the whole test: 1 after this phase, 2 after the pooled one.
    EXPECT_TRUE(processEventsUntil([&] { return server.abandonedAnswers() == 1; }));

    // On a pooled connection: the request went out on it and waits for its answer.
    server.enqueue(Answer {200, {}, "pooled"});
    ASSERT_TRUE(finished(start(session, {server.url(QStringLiteral("/p"))})));
    server.enqueue(Answer::held());
    // Taken once the pooled connection exists, so that a further one would show.
    const int connections = server.connectionCount();
    // The third request in all: the one cancelled while reading, /p and this one. The one
    // cancelled while connecting did not arrive.
    cancelWhen("sent on a pooled connection",
        [&] { ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 3; })); });
    // An unchanged count shows that the request used the idle connection, and that cancelling it
    // was not taken for a lost connection and answered with a resend.
    EXPECT_EQ(server.connectionCount(), connections);
    EXPECT_TRUE(processEventsUntil([&] { return server.abandonedAnswers() == 2; }));

    // The session still works, on a new connection.
    server.enqueue(Answer {200, {}, "after"});
    auto after = start(session, {server.url(QStringLiteral("/after"))});
    ASSERT_TRUE(finished(after));
    ASSERT_TRUE(after->response);
    EXPECT_EQ(after->response->body, "after");
}

} // namespace
