#pragma once

#include "platform/HTTPHead.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace veltrane {

// The sharing server's HTTP, as pure functions: the route of a request head and the bytes of an
// answer. A head is what precedes CR LF CR LF:
//
//   GET SP <path> SP HTTP/1.0 or HTTP/1.1 CR LF
//   Host: <private address, .local name or 127.0.0.1>[:<port>] CR LF
//   (other lines, ignored)
//
// Unlike the overlay's, the head must be well-formed UTF-8: another machine's reader and a
// browser never send anything else. The request line splits at U+0020 alone (a tab separates
// nothing), empty pieces dropped, into exactly three parts, all case-sensitive. Exactly one line
// whose lower-cased text starts with "host:"; its trimmed value must be a shared-timers source
// address whose port (48920 when none is written) is the one the server is bound to. Paths are
// compared whole: a query or a trailing slash makes another path.

enum class SharingRoute {
    viewerPage,
    feed,
    // 400: a malformed or refused head.
    badRequest,
    // 404: no such path.
    notFound,
};

SharingRoute routeSharingRequest(QByteArrayView head, std::uint16_t boundPort);

using SharingStatus = HTTPStatus;

// The whole answer: status line, Content-Type, Content-Length, the four fixed header lines (no
// caching, same-origin resources, no sniffing, one request), an empty line and the body. Every
// status but 200 is "text/plain" with no body.
QByteArray makeSharingAnswer(SharingStatus status, QByteArrayView contentType = {}, QByteArrayView body = {});
// The head of a 200 answer alone, for a body of `bodyLength` bytes appended by the caller into
// the room reserved for it.
QByteArray makeSharingAnswerHead(QByteArrayView contentType, qsizetype bodyLength);

} // namespace veltrane
