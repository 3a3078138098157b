#include "tests/support/StubHTTPRecords.h"

namespace veltrane::testing {

namespace {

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

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray StubHTTPRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool StubHTTPRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return true;
    }
    return false;
}

StubHTTPAnswer StubHTTPAnswer::held()
{
    return held(StubHTTPAnswer{});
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
    answer.pieceSize = qMax(1, pieceSize);
    answer.pieceInterval = interval;
    return answer;
}

StubHTTPAnswer StubHTTPAnswer::streamed(int status, StubHeaders headers, QByteArray firstPart)
{
    StubHTTPAnswer answer{status, std::move(headers), std::move(firstPart)};
    answer.delivery = Delivery::streamed;
    return answer;
}

bool StubHTTPAnswer::declaresLength() const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, "Content-Length"))
            return true;
    }
    return false;
}

QByteArray StubHTTPAnswer::head() const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[key, value] : headers)
        out += key + ": " + value + "\r\n";
    if (!declaresLength()) {
        if (delivery == Delivery::streamed)
            out += "Connection: close\r\n";
        else
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n";
}

} // namespace veltrane::testing
