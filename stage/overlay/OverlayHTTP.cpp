#include "stage/overlay/OverlayHTTP.h"

#include "platform/UTF8.h"

#include <QString>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Horizontal white space: the tab and every space separator (U+0020, U+00A0, U+2000..U+200A,
// U+3000, ...). Line breaks cannot occur inside a line.
QStringView trimmedHorizontalWhiteSpace(QStringView text)
{
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

OverlayRoute routeOverlayRequest(
    QByteArrayView head, OverlayPeer peer, const QStringList &allowedHosts, QStringView accessKey)
{
    const QString text = decodeUTF8Repairing(head);
    const QList<QStringView> lines = QStringView(text).split(u"\r\n"_s);
    const QList<QStringView> parts = lines.first().split(u' ', Qt::SkipEmptyParts);

    qsizetype hostLines = 0;
    QString host;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        if (!line.first(std::min<qsizetype>(line.size(), 5)).toString().toLower().startsWith(u"host:"))
            continue;
        ++hostLines;
        host = trimmedHorizontalWhiteSpace(line.sliced(5)).toString().toLower();
    }
    if (parts.size() != 3 || parts[0] != u"GET" || hostLines != 1 || !allowedHosts.contains(host))
        return OverlayRoute::badRequest;

    const QStringView target = parts[1];
    const QString keyPage = u"/stage/"_s + accessKey.toString();
    if (target == keyPage)
        return OverlayRoute::page;
    if (target == QString(keyPage + u"/state"_s))
        return OverlayRoute::liveState;
    if (peer == OverlayPeer::network)
        return OverlayRoute::notFound;
    if (target == u"/stage" || target == u"/preview")
        return OverlayRoute::page;
    if (target == u"/stage/state")
        return OverlayRoute::liveState;
    if (target == u"/preview/state")
        return OverlayRoute::previewState;
    return OverlayRoute::notFound;
}

QByteArray makeOverlayAnswer(OverlayStatus status, QByteArrayView contentType, QByteArrayView body)
{
    QByteArray statusText = "200 OK";
    if (status != OverlayStatus::ok) {
        statusText = status == OverlayStatus::badRequest ? "400 Bad Request" : "404 Not Found";
        contentType = "text/plain";
        body = {};
    }
    QByteArray answer;
    answer.reserve(400 + body.size());
    answer += "HTTP/1.1 " + statusText + "\r\n";
    answer += "Content-Type: " + contentType.toByteArray() + "\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    answer += "Cache-Control: no-store\r\n"
              "Connection: close\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "Cross-Origin-Resource-Policy: same-origin\r\n"
              "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
              "connect-src 'self'; base-uri 'none'; form-action 'none'\r\n"
              "\r\n";
    answer += body;
    return answer;
}

} // namespace veltrane
