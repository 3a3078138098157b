#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringView>

namespace veltrane {

// The HTTP that the one-request servers share: how a request head is cut and how an answer is
// written. Which requests a server accepts (method, version, Host values, paths) and which
// fixed header lines it sends stay with each server.

// A request head (the text before CR LF CR LF, decoded as the server decides) cut into its
// parts. Lines end at CR LF only (a lone LF ends nothing). The request line is split at U+0020
// alone (a tab separates nothing), empty pieces dropped. A Host line is any later line whose
// lower-cased text begins with "host:"; its value is the rest of the line, untrimmed. The views
// point into the text given.
struct HTTPRequestHead {
    QList<QStringView> requestLine;
    QList<QStringView> hostValues;
};

HTTPRequestHead readHTTPRequestHead(QStringView text);

enum class HTTPStatus {
    ok,
    badRequest,
    notFound,
    internalServerError,
};

// The whole answer: "HTTP/1.1" status line, Content-Type, Content-Length, the server's
// `fixedHeaderLines` (each ending in CR LF), an empty line and the body. Every status but 200 is
// "text/plain" with no body, whatever is given.
QByteArray writeHTTPAnswer(
    HTTPStatus status, QByteArrayView contentType, QByteArrayView body, QByteArrayView fixedHeaderLines);

// The same answer's head alone (through the empty line), for a body of `bodyLength` bytes that the
// caller appends itself; `reserve` more bytes are allocated for it.
QByteArray writeHTTPAnswerHead(HTTPStatus status, QByteArrayView contentType, qsizetype bodyLength,
    QByteArrayView fixedHeaderLines, qsizetype reserve = 0);

} // namespace veltrane
