#pragma once

#include "platform/HTTPHead.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <QStringView>

namespace veltrane {

// The overlay server's HTTP, as pure functions: the route of a request head and the bytes of an
// answer. A head is what precedes CR LF CR LF:
//
//   GET SP <target> SP <version> CR LF
//   Host: <host>:58143 CR LF
//   (other lines, ignored)
//
// decoded as UTF-8 with repair. The request line splits at U+0020 alone (a tab separates
// nothing), empty pieces dropped, into exactly three parts; the method is "GET" exactly, the
// version is ignored. Exactly one line whose lower-cased text starts with "host:"; its value
// (after those five characters, horizontal white space trimmed, lower-cased) must be one of the allowed
// hosts. The target is compared whole: a query string makes another target.

enum class OverlayPeer {
    // 127.0.0.1 or ::1.
    loopback,
    // A private address of another machine, served only the two routes with the access key.
    network,
};

enum class OverlayRoute {
    page,
    liveState,
    previewState,
    // 400: not a GET of three parts with one allowed Host line.
    badRequest,
    // 404: no route for this target and peer.
    notFound,
};

// `allowedHosts` are lower case with the port ("127.0.0.1:58143"); `accessKey` is the key's
// lower-case text.
OverlayRoute routeOverlayRequest(
    QByteArrayView head, OverlayPeer peer, const QStringList &allowedHosts, QStringView accessKey);

// The overlay answers 200, 400 and 404.
using OverlayStatus = HTTPStatus;

// The whole answer: status line, Content-Type, Content-Length, the six fixed header lines (no
// caching, one request, no sniffing, no referrer, same-origin resources, and a content-security
// policy that allows the page's inline script and style and requests to its own origin only),
// an empty line and the body. 400 and 404 are "text/plain" with no body.
QByteArray makeOverlayAnswer(OverlayStatus status, QByteArrayView contentType = {}, QByteArrayView body = {});

} // namespace veltrane
