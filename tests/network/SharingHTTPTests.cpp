/*
 * Covers both ends of a sharing request: the head that comes in is turned into a route, and the
 * answer goes out as exact bytes. Routing also takes the server's port, so that the Host line can
 * be held against it. Answers are compared whole, so a change in the header lines or their order
 * shows up here.
 */
#include "network/records/SharingHTTP.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

// A Host line without a port passes when the server runs on this one; on 50000 the same line is a
// bad request.
constexpr std::uint16_t defaultPort = 48920;

// Adds no blank line at the end, so routeSharingRequest gets the head without its terminator.
QByteArray headOf(QByteArrayView requestLine, QByteArrayView hostLines)
{
    return requestLine.toByteArray() + "\r\n" + hostLines.toByteArray();
}

// A faulty request line or Host gives badRequest, and notFound is left for a sound request with
// another path. Paths are matched whole, so a query or a trailing slash is enough to miss.
TEST(SharingHTTP, RoutesOnlyAStrictGETWithOneHostOfThisServer)
{
    const struct {
        const char *name;
        QByteArray head;
        std::uint16_t port;
        SharingRoute route;
    } cases[] = {
        {"page", headOf("GET / HTTP/1.1", "Host: 192.168.77.2:48920"), defaultPort, SharingRoute::viewerPage},
        {"feed", headOf("GET /api/veltrane/v1/timers HTTP/1.0", "Host: 127.0.0.1:48920"), defaultPort,
            SharingRoute::feed},
        {"no port on the default", headOf("GET / HTTP/1.1", "Host: 192.168.77.2"), defaultPort,
            SharingRoute::viewerPage},
        {"no port elsewhere", headOf("GET / HTTP/1.1", "Host: 192.168.77.2"), 50000, SharingRoute::badRequest},
        {"other port", headOf("GET / HTTP/1.1", "Host: 192.168.77.2:50000"), 50000, SharingRoute::viewerPage},
        {"wrong port", headOf("GET / HTTP/1.1", "Host: 192.168.77.2:48921"), defaultPort, SharingRoute::badRequest},
        {"public host", headOf("GET / HTTP/1.1", "Host: example.com:48920"), defaultPort, SharingRoute::badRequest},
        {"public address", headOf("GET / HTTP/1.1", "Host: 8.8.8.8:48920"), defaultPort, SharingRoute::badRequest},
        {".local name in capitals", headOf("GET / HTTP/1.1", "hOsT:  STUDIO.LOCAL:48920 "), defaultPort,
            SharingRoute::viewerPage},
        {"other lines ignored", headOf("GET / HTTP/1.1", "Accept: */*\r\nHost: 10.0.0.4\r\nX-Host: 8.8.8.8"),
            defaultPort, SharingRoute::viewerPage},
        {"two hosts", headOf("GET / HTTP/1.1", "Host: 10.0.0.4\r\nHost: 10.0.0.4"), defaultPort,
            SharingRoute::badRequest},
        {"two hosts in mixed case", headOf("GET / HTTP/1.1", "Host: 10.0.0.4\r\nHOST: 10.0.0.4"), defaultPort,
            SharingRoute::badRequest},
        {"no host", headOf("GET / HTTP/1.1", "Accept: */*"), defaultPort, SharingRoute::badRequest},
        {"runs of spaces", headOf("GET  /   HTTP/1.1 ", "Host: 10.0.0.4"), defaultPort, SharingRoute::viewerPage},
        {"tab", headOf("GET\t/ HTTP/1.1", "Host: 10.0.0.4"), defaultPort, SharingRoute::badRequest},
        {"four pieces", headOf("GET / x HTTP/1.1", "Host: 10.0.0.4"), defaultPort, SharingRoute::badRequest},
        {"lower-case method", headOf("get / HTTP/1.1", "Host: 10.0.0.4"), defaultPort, SharingRoute::badRequest},
        {"POST", headOf("POST / HTTP/1.1", "Host: 10.0.0.4"), defaultPort, SharingRoute::badRequest},
        {"HTTP/2", headOf("GET / HTTP/2", "Host: 10.0.0.4"), defaultPort, SharingRoute::badRequest},
        {"lower-case version", headOf("GET / http/1.1", "Host: 10.0.0.4"), defaultPort, SharingRoute::badRequest},
        {"index.html", headOf("GET /index.html HTTP/1.1", "Host: 10.0.0.4"), defaultPort, SharingRoute::notFound},
        {"query", headOf("GET /?x HTTP/1.1", "Host: 10.0.0.4"), defaultPort, SharingRoute::notFound},
        {"feed with slash", headOf("GET /api/veltrane/v1/timers/ HTTP/1.1", "Host: 10.0.0.4"), defaultPort,
            SharingRoute::notFound},
        {"ill-formed UTF-8", headOf("GET / HTTP/1.1", "Host: 10.0.0.4\r\nX: \xc0\xaf"), defaultPort,
            SharingRoute::badRequest},
        {"NUL in the host", headOf("GET / HTTP/1.1", QByteArray("Host: 10.0.0.4\0", 15)), defaultPort,
            SharingRoute::badRequest},
        {"empty", QByteArray(), defaultPort, SharingRoute::badRequest},
        {"huge line", headOf("GET /" + QByteArray(8000, 'a') + " HTTP/1.1", "Host: 10.0.0.4"), defaultPort,
            SharingRoute::notFound},
        {"bare LF", "GET / HTTP/1.1\nHost: 10.0.0.4", defaultPort, SharingRoute::badRequest},
    };
    for (const auto &c : cases)
        EXPECT_EQ(routeSharingRequest(c.head, c.port), c.route) << c.name;
}

TEST(SharingHTTP, WritesTheAnswerBytesExactly)
{
    EXPECT_EQ(makeSharingAnswer(SharingStatus::ok, "application/json", "{}"),
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                   "Cache-Control: no-store\r\nCross-Origin-Resource-Policy: same-origin\r\n"
                   "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n{}"));
    // The type and body passed with a failure are dropped: each row gives application/json and {},
    // yet the answer says text/plain with a length of 0 and ends at the blank line.
    const struct {
        SharingStatus status;
        const char *line;
    } failures[] = {
        {SharingStatus::badRequest, "400 Bad Request"},
        {SharingStatus::notFound, "404 Not Found"},
        {SharingStatus::internalServerError, "500 Internal Server Error"},
    };
    for (const auto &f : failures)
        EXPECT_EQ(makeSharingAnswer(f.status, "application/json", "{}"),
            QByteArray("HTTP/1.1 ") + f.line
                + "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                  "Cache-Control: no-store\r\nCross-Origin-Resource-Policy: same-origin\r\n"
                  "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
}

} // namespace
} // namespace veltrane
