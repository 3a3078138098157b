/*
 * Builds the values the stub servers exchange: requests and answers share one case-insensitive
 * header lookup, factories set how an answer is delivered, and head() turns an answer into the
 * bytes that precede its body. The delivery mode matters to the text as well, because it decides
 * how the client learns where the body ends.
 */
#include "tests/support/StubHTTPRecords.h"

namespace veltrane::testing {

namespace {

// A status outside the list still gives a well-formed line, such as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The first header of that name (any case), or null.
const QByteArray *findHeader(const StubHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return &value;
    }
    return nullptr;
}

} // namespace

QString stubAuthority(const QHostAddress &address, quint16 port)
{
    const QString host
        = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']' : address.toString();
    return host + u':' + QString::number(port);
}

// An absent header and one with an empty value look the same here; hasHeader() tells them apart.
QByteArray StubHTTPRequest::header(QByteArrayView name) const
{
    const QByteArray *value = findHeader(headers, name);
    return value ? *value : QByteArray();
}

bool StubHTTPRequest::hasHeader(QByteArrayView name) const
{
    return findHeader(headers, name) != nullptr;
}

StubHTTPAnswer StubHTTPAnswer::json(QByteArray body)
{
    return StubHTTPAnswer {200, {{"Content-Type", "application/json"}}, std::move(body)};
}

StubHTTPAnswer StubHTTPAnswer::held()
{
    return held(StubHTTPAnswer {});
}

StubHTTPAnswer StubHTTPAnswer::held(StubHTTPAnswer answer)
{
    answer.delivery = Delivery::held;
    return answer;
}

StubHTTPAnswer StubHTTPAnswer::dropped()
{
    StubHTTPAnswer answer;
    answer.delivery = Delivery::dropped;
    return answer;
}

StubHTTPAnswer StubHTTPAnswer::inPieces(StubHTTPAnswer answer, int pieceSize, std::chrono::milliseconds interval)
{
    answer.delivery = Delivery::inPieces;
    // At least one byte per piece: with zero the unsent bytes would never shrink and the answer
    // would never complete.
    answer.pieceSize = qMax(1, pieceSize);
    answer.pieceInterval = interval;
    return answer;
}

StubHTTPAnswer StubHTTPAnswer::streamed(int status, StubHeaders headers, QByteArray firstPart)
{
    StubHTTPAnswer answer {status, std::move(headers), std::move(firstPart)};
    answer.delivery = Delivery::streamed;
    return answer;
}

QByteArray StubHTTPAnswer::header(QByteArrayView name) const
{
    const QByteArray *value = findHeader(headers, name);
    return value ? *value : QByteArray();
}

bool StubHTTPAnswer::declaresLength() const
{
    return findHeader(headers, "Content-Length") != nullptr;
}

QByteArray StubHTTPAnswer::head() const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[key, value] : headers)
        out += key + ": " + value + "\r\n";
    // A Content-Length given by the test is sent unchanged, even if it differs from the size of
    // the body, so a streamed answer can announce bytes that follow later. Otherwise the length is
    // computed, and json("{}") gets "Content-Length: 2"; a streamed answer gets "Connection:
    // close" instead, as its final size is unknown.
    if (!declaresLength()) {
        if (delivery == Delivery::streamed)
            out += "Connection: close\r\n";
        else
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n";
}

} // namespace veltrane::testing
