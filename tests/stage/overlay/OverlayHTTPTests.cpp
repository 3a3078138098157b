/*
 * Calls routeOverlayRequest directly, with no socket or server: a request head, the kind of peer,
 * the accepted hosts and the key go in, and the chosen route comes out. One test walks a table of
 * crafted heads with the route expected for each, the other feeds generated bytes. Both take the
 * key and the host lists from the constants at the top, so changing one of these changes what the
 * heads must contain.
 */
#include "stage/overlay/OverlayHTTP.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <vector>

using namespace veltrane;

namespace {

// Needs lower-case letters: the case that sends it in capitals expects 404, and toUpper would
// leave a key of digits and dashes unchanged.
const QString key = QStringLiteral("6f1c2a9e-3b7d-4e58-9c0a-5d4e3f2a1b0c");
// Lower case, while one case sends LOCALHOST:58143 and still expects the page.
const QStringList loopbackHosts {QStringLiteral("127.0.0.1:58143"), QStringLiteral("localhost:58143")};
const QStringList networkHosts {QStringLiteral("10.77.0.1:58143"), QStringLiteral("10.77.0.2:58143")};

// Names let a failed comparison print words instead of enumerator numbers.
const char *routeName(OverlayRoute route)
{
    switch (route) {
    case OverlayRoute::page:
        return "page";
    case OverlayRoute::liveState:
        return "live state";
    case OverlayRoute::previewState:
        return "preview state";
    case OverlayRoute::badRequest:
        return "400";
    case OverlayRoute::notFound:
        return "404";
    }
    // A route without its own case above ends here, and two such routes would compare as equal.
    return "?";
}

} // namespace

// The parsing rules the raw-TCP matrix of the server does not reach: how the request line and
// the Host line are cut, and what ill-formed input gives.
TEST(OverlayHTTPTests, RequestLineAndHostLineAreReadByTheirExactRules)
{
    struct Case {
        const char *name;
        // Ends before the blank line that would close it on the wire.
        QByteArray head;
        OverlayRoute expected;
        // Only the last two rows set this; the others are loopback requests.
        OverlayPeer peer = OverlayPeer::loopback;
    };
    // Starts with CRLF so that it closes the line it is appended to; appended twice, it gives two
    // Host lines.
    const QByteArray host = "\r\nHost: 127.0.0.1:58143";
    // A bad request line or Host line gives 400, an unknown target 404. With LF alone, the head
    // stays one line and splits at its spaces into four parts, hence 400. The NUL case passes its
    // length, 20, since the literal would otherwise be cut after "GET /stage". The literal with
    // \xFF is split because the "a" of "age" would be read as another hex digit.
    const std::vector<Case> cases {
        {"plain", "GET /stage HTTP/1.1" + host, OverlayRoute::page},
        {"runs of spaces are one separator", "  GET   /stage   HTTP/1.1  " + host, OverlayRoute::page},
        {"a tab separates nothing", "GET\t/stage HTTP/1.1" + host, OverlayRoute::badRequest},
        {"four parts", "GET /stage HTTP/1.1 extra" + host, OverlayRoute::badRequest},
        {"any third part is the version", "GET /stage whatever" + host, OverlayRoute::page},
        {"method in lower case", "get /stage HTTP/1.1" + host, OverlayRoute::badRequest},
        {"HEAD", "HEAD /stage HTTP/1.1" + host, OverlayRoute::badRequest},
        {"empty head", "", OverlayRoute::badRequest},
        {"host value trimmed of spaces and tabs", "GET /stage HTTP/1.1\r\nHost: \t 127.0.0.1:58143\t ",
            OverlayRoute::page},
        {"host value trimmed of no-break and other Unicode spaces",
            "GET /stage HTTP/1.1\r\nHost:\xC2\xA0localhost:58143\xC2\xA0\xE2\x80\x83\xE3\x80\x80", OverlayRoute::page},
        {"a lone 0xA0 byte is not UTF-8 for a space", "GET /stage HTTP/1.1\r\nHost: localhost:58143\xA0",
            OverlayRoute::badRequest},
        {"a zero-width space is not white space", "GET /stage HTTP/1.1\r\nHost: localhost:58143\xE2\x80\x8B",
            OverlayRoute::badRequest},
        {"host without a space after the colon", "GET /stage HTTP/1.1\r\nhost:localhost:58143", OverlayRoute::page},
        {"name and value in capitals", "GET /stage HTTP/1.1\r\nHOST: LOCALHOST:58143", OverlayRoute::page},
        {"space before the colon is no Host line", "GET /stage HTTP/1.1\r\nHost : localhost:58143",
            OverlayRoute::badRequest},
        {"two Host lines", "GET /stage HTTP/1.1" + host + host, OverlayRoute::badRequest},
        {"Host line folded into the request line", "GET /stage HTTP/1.1 Host: localhost:58143",
            OverlayRoute::badRequest},
        {"header lines without a colon are ignored", "GET /stage HTTP/1.1\r\nnonsense\r\n\r\x01" + host,
            OverlayRoute::page},
        {"LF alone does not end a line", "GET /stage HTTP/1.1\nHost: 127.0.0.1:58143", OverlayRoute::badRequest},
        {"Hostname is not a Host line", "GET /stage HTTP/1.1\r\nHostname: 127.0.0.1:58143", OverlayRoute::badRequest},
        {"ill-formed UTF-8 in another line", "GET /stage HTTP/1.1\r\nX-Name: \xC3\x28\xFF" + host, OverlayRoute::page},
        {"ill-formed UTF-8 in the target",
            "GET /st\xFF"
            "age HTTP/1.1"
                + host,
            OverlayRoute::notFound},
        {"NUL in the target", QByteArray("GET /stage\0 HTTP/1.1", 20) + host, OverlayRoute::notFound},
        {"4,000 spaces", QByteArray(4000, ' '), OverlayRoute::badRequest},
        {"a 4,096-byte target", "GET /" + QByteArray(4096, 'a') + " HTTP/1.1" + host, OverlayRoute::notFound},
        {"key in capitals", "GET /stage/" + key.toUpper().toUtf8() + " HTTP/1.1" + host, OverlayRoute::notFound},
        {"query after the key", "GET /stage/" + key.toUtf8() + "?x=1 HTTP/1.1" + host, OverlayRoute::notFound},
        {"trailing slash", "GET /stage/ HTTP/1.1" + host, OverlayRoute::notFound},
        {"network peer asking for the preview state", "GET /preview/state HTTP/1.1\r\nHost: 10.77.0.2:58143",
            OverlayRoute::notFound, OverlayPeer::network},
        {"network peer with the key", "GET /stage/" + key.toUtf8() + "/state HTTP/1.1\r\nHost: 10.77.0.2:58143",
            OverlayRoute::liveState, OverlayPeer::network},
    };
    for (const Case &c : cases) {
        const QStringList &hosts = c.peer == OverlayPeer::loopback ? loopbackHosts : networkHosts;
        EXPECT_STREQ(routeName(routeOverlayRequest(c.head, c.peer, hosts, key)), routeName(c.expected)) << c.name;
    }
}

// Random bytes, with and without a valid request line in front, never give a route but 400 or
// 404 (no page or state is served for garbage), and never crash.
TEST(OverlayHTTPTests, RandomBytesGetNoRoute)
{
    // The fixed seed repeats the same bytes on every run, so a failure can be reproduced.
    QRandomGenerator random(23);
    for (int i = 0; i < 2000; ++i) {
        // The upper bound is exclusive: 1 to 599 bytes, all filled by the loop below.
        QByteArray bytes(qsizetype(random.bounded(1, 600)), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        // The second head has a valid Host line, so the bytes in the target must cause the
        // refusal: a space between other bytes makes a fourth part.
        const QByteArray heads[] {bytes, "GET " + bytes + " HTTP/1.1\r\nHost: localhost:58143"};
        for (const QByteArray &head : heads) {
            const OverlayRoute route = routeOverlayRequest(head, OverlayPeer::loopback, loopbackHosts, key);
            // Printed as hex because the head may hold NUL or unprintable bytes.
            EXPECT_TRUE(route == OverlayRoute::badRequest || route == OverlayRoute::notFound) << head.toHex().data();
        }
    }
}
