#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>
#include <utility>

namespace veltrane::testing {

using StubHeaders = QList<std::pair<QByteArray, QByteArray>>;

// "<address>:<port>" as a URL writes it: an IPv6 address in brackets.
QString stubAuthority(const QHostAddress &address, quint16 port);

// One request as it reached a stub server.
struct StubHTTPRequest {
    QByteArray method;
    QByteArray target; // path and query, as sent
    StubHeaders headers;
    QByteArray body;
    int connection = 0; // 1 for the first connection the server accepted, and so on

    // The first header of that name (any case), or an empty value.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// One scripted answer of StubHTTPServer. A plain Answer{status, headers, body} goes out at once
// with a Content-Length (unless the headers give one); the factories make the special kinds.
struct StubHTTPAnswer {
    enum class Delivery {
        whole, // the answer at once
        held, // nothing until StubHTTPServer::release(), then the answer at once
        dropped, // the connection is closed without an answer
        inPieces, // the whole answer (head too) in pieces of `pieceSize` bytes, one per `pieceInterval`
        streamed, // head and `body` now, more by streamMore(), ended by finishStreams()
    };

    int status = 200;
    StubHeaders headers;
    QByteArray body;
    Delivery delivery = Delivery::whole;
    int pieceSize = 1;
    std::chrono::milliseconds pieceInterval {2};

    // A 200 with Content-Type application/json.
    static StubHTTPAnswer json(QByteArray body);
    static StubHTTPAnswer held(); // a 200 with no body, once released
    static StubHTTPAnswer held(StubHTTPAnswer answer);
    static StubHTTPAnswer dropped();
    static StubHTTPAnswer inPieces(
        StubHTTPAnswer answer, int pieceSize, std::chrono::milliseconds interval = std::chrono::milliseconds(2));
    // Without a Content-Length in `headers` the body runs until the connection closes
    // ("Connection: close" is sent); with one, finishStreams() just ends the answer.
    static StubHTTPAnswer streamed(int status, StubHeaders headers, QByteArray firstPart);

    // The status line, the headers and the blank line.
    QByteArray head() const;
    // The first header of that name (any case), or an empty value.
    QByteArray header(QByteArrayView name) const;
    bool declaresLength() const;
};

} // namespace veltrane::testing
