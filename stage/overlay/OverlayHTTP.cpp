#include "stage/overlay/OverlayHTTP.h"

#include "platform/HTTPHead.h"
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

// No caching, one request, no sniffing, no referrer, same-origin resources, and a policy that
// allows the page's inline script and style and requests to its own origin only.
constexpr QByteArrayView overlayHeaderLines
    = "Cache-Control: no-store\r\n"
      "Connection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Cross-Origin-Resource-Policy: same-origin\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
      "style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; "
      "form-action 'none'\r\n";

} // namespace

OverlayRoute routeOverlayRequest(
    QByteArrayView head, OverlayPeer peer, const QStringList &allowedHosts, QStringView accessKey)
{
    const QString text = decodeUTF8Repairing(head);
    const HTTPRequestHead request = readHTTPRequestHead(text);
    const QList<QStringView> &parts = request.requestLine;
    if (parts.size() != 3 || parts[0] != u"GET" || request.hostValues.size() != 1)
        return OverlayRoute::badRequest;
    const QString host = trimmedHorizontalWhiteSpace(request.hostValues.first()).toString().toLower();
    if (!allowedHosts.contains(host))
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
    return writeHTTPAnswer(status, contentType, body, overlayHeaderLines);
}

} // namespace veltrane
