/*
 * Cuts one HTTP request at a time off a growing byte buffer. The head ends at the first blank line
 * and is parsed anew on each attempt until the body has fully arrived; buffer and output request
 * change only on success, so a caller can append bytes and try again.
 */
#include "tests/support/StubHTTPRequestParser.h"

namespace veltrane::testing {

bool StubHTTPRequestParser::parseHead(QByteArrayView head, StubHTTPRequest &request)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    if (lines.isEmpty())
        return false;
    // Exactly three parts are accepted, so a doubled space, which yields an empty extra part,
    // makes the line malformed.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || !requestLine[2].startsWith("HTTP/1."))
        return false;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at the line feed leaves the carriage return on the line.
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

StubHTTPRequestParser::Result StubHTTPRequestParser::take(QByteArray &buffer, StubHTTPRequest &request)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return Result::incomplete;
    StubHTTPRequest parsed;
    if (!parseHead(QByteArrayView(buffer).first(headEnd), parsed) || parsed.hasHeader("Transfer-Encoding"))
        return Result::malformed;
    qsizetype length = 0;
    if (parsed.hasHeader("Content-Length")) {
        bool ok = false;
        length = parsed.header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0)
            return Result::malformed;
    }
    // With headEnd 34 and a length of 5, the body starts at 38 and the request is whole at 43
    // bytes; anything beyond stays buffered for the next request.
    const qsizetype bodyStart = headEnd + 4;
    if (buffer.size() - bodyStart < length)
        return Result::incomplete;
    parsed.body = buffer.mid(bodyStart, length);
    buffer.remove(0, bodyStart + length);
    request = std::move(parsed);
    return Result::complete;
}

} // namespace veltrane::testing
