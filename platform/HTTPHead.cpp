/*
 * Cuts a request head into views of the caller's text and builds answers as bytes; the two
 * directions share no state. A full answer is the head from the head-only function with the body
 * appended, so both ways of answering put the same fields in the same order.
 */
#include "platform/HTTPHead.h"

#include <QString>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr QStringView hostName = u"host:";

// ASCII case only: a Unicode case fold would read "ho\u017Ft:" (long s) as "host:".
bool isHostLine(QStringView line)
{
    if (line.size() < hostName.size())
        return false;
    for (qsizetype i = 0; i < hostName.size(); ++i) {
        const char16_t c = line[i].unicode();
        const char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        if (lower != hostName[i].unicode())
            return false;
    }
    return true;
}

QByteArrayView statusLineText(HTTPStatus status)
{
    switch (status) {
    case HTTPStatus::ok:
        return "200 OK";
    case HTTPStatus::badRequest:
        return "400 Bad Request";
    case HTTPStatus::notFound:
        return "404 Not Found";
    case HTTPStatus::internalServerError:
        return "500 Internal Server Error";
    }
    return "500 Internal Server Error";
}

} // namespace

HTTPRequestHead readHTTPRequestHead(QStringView text)
{
    // Empty text still splits into one empty line, so first() below is valid and requestLine comes
    // out empty.
    const QList<QStringView> lines = text.split(u"\r\n"_s);
    HTTPRequestHead head;
    head.requestLine = lines.first().split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (isHostLine(lines[i]))
            head.hostValues.append(lines[i].sliced(hostName.size()));
    }
    return head;
}

QByteArray writeHTTPAnswer(
    HTTPStatus status, QByteArrayView contentType, QByteArrayView body, QByteArrayView fixedHeaderLines)
{
    // Dropped before its size is taken, so that Content-Length and the bytes appended agree.
    if (status != HTTPStatus::ok)
        body = {};
    QByteArray answer = writeHTTPAnswerHead(status, contentType, body.size(), fixedHeaderLines, body.size());
    answer += body;
    return answer;
}

QByteArray writeHTTPAnswerHead(HTTPStatus status, QByteArrayView contentType, qsizetype bodyLength,
    QByteArrayView fixedHeaderLines, qsizetype reserve)
{
    if (status != HTTPStatus::ok) {
        contentType = "text/plain";
        bodyLength = 0;
    }
    QByteArray answer;
    // Besides the two pieces given, the text comes to 73 bytes at most (the 500 answer with length
    // 0), so 96 covers it and the appends need no second allocation.
    answer.reserve(96 + contentType.size() + fixedHeaderLines.size() + reserve);
    answer += "HTTP/1.1 ";
    answer += statusLineText(status);
    answer += "\r\nContent-Type: ";
    answer += contentType;
    answer += "\r\nContent-Length: ";
    answer += QByteArray::number(bodyLength);
    answer += "\r\n";
    answer += fixedHeaderLines;
    answer += "\r\n";
    return answer;
}

} // namespace veltrane
