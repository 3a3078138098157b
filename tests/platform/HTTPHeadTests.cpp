/*
 * Checks both directions of the HTTP head code: cutting a request head into its request line and
 * Host values, and writing an answer as bytes. The reading rows fix what is kept as it came
 * (spaces around values, tabs, a lone LF) and what counts as a Host line. The writing checks
 * compare whole answers byte for byte, so header order and line ends matter.
 */
#include "platform/HTTPHead.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

// Copies the views into strings that can be compared with the expected lists. Views own no text,
// so the head they were cut from must still exist here.
QStringList texts(const QList<QStringView> &views)
{
    QStringList result;
    for (QStringView view : views)
        result.append(view.toString());
    return result;
}

} // namespace

TEST(HTTPHead, CutsTheRequestLineAndFindsEveryHostLine)
{
    const struct {
        const char *name;
        QString head;
        QStringList requestLine;
        QStringList hostValues;
    } cases[] = {
        {"plain", u"GET / HTTP/1.1\r\nHost: a:1"_s, {u"GET"_s, u"/"_s, u"HTTP/1.1"_s}, {u" a:1"_s}},
        {"runs of spaces, a tab inside a part", u"  GET\t/x   y  "_s, {u"GET\t/x"_s, u"y"_s}, {}},
        {"empty head", u""_s, {}, {}},
        {"values kept untrimmed, every Host line in order", u"GET\r\nhost:b\t\r\nX: 1\r\nHOST: C \r\nHoSt:"_s,
            {u"GET"_s}, {u"b\t"_s, u" C "_s, u""_s}},
        {"a lone LF ends no line", u"GET / HTTP/1.1\nHost: a"_s, {u"GET"_s, u"/"_s, u"HTTP/1.1\nHost:"_s, u"a"_s}, {}},
        {"the request line is never a Host line", u"Host: a\r\nHost: b"_s, {u"Host:"_s, u"a"_s}, {u" b"_s}},
        {"not Host lines", u"GET\r\nHost : a\r\nHostname: b\r\n Host: c\r\nHos"_s, {u"GET"_s}, {}},
        // Only ASCII letters change case: a long s or a Cyrillic Te does not spell "host".
        {"non-ASCII look-alikes", u"GET\r\nHo\u017Ft: a\r\nHOS\u0422: b\r\n\u0130ost: c\r\nHOST: d"_s, {u"GET"_s},
            {u" d"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPRequestHead head = readHTTPRequestHead(c.head);
        EXPECT_EQ(texts(head.requestLine), c.requestLine);
        EXPECT_EQ(texts(head.hostValues), c.hostValues);
    }
}

TEST(HTTPHead, WritesTheAnswerWithTheServersFixedLines)
{
    EXPECT_EQ(writeHTTPAnswer(HTTPStatus::ok, "application/json", "{}", "A: 1\r\nB: 2\r\n"),
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nA: 1\r\nB: 2\r\n\r\n{}"));
    // An empty body still gets its Content-Length line, with 0, and without extra lines the blank
    // line follows directly.
    EXPECT_EQ(writeHTTPAnswer(HTTPStatus::ok, "text/html", {}, {}),
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n"));
    const struct {
        HTTPStatus status;
        const char *line;
    } failures[] = {
        {HTTPStatus::badRequest, "400 Bad Request"},
        {HTTPStatus::notFound, "404 Not Found"},
        {HTTPStatus::internalServerError, "500 Internal Server Error"},
    };
    // A failure drops the content type and body it is given: "application/json" and "{}" go in,
    // text/plain and length 0 come out. The extra header line is still written.
    for (const auto &f : failures) {
        SCOPED_TRACE(f.line);
        EXPECT_EQ(writeHTTPAnswer(f.status, "application/json", "{}", "A: 1\r\n"),
            QByteArray("HTTP/1.1 ") + f.line + "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nA: 1\r\n\r\n");
    }
}
