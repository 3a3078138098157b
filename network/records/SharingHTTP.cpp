#include "network/records/SharingHTTP.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"
#include "platform/UTF8.h"

#include <QString>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

bool hostNamesThisServer(QStringView value, std::uint16_t boundPort)
{
    try {
        const URL url = validateSourceEndpoint(value.trimmed(), SharedTimerProvider::sharedTimers);
        return url.port() == int(boundPort);
    } catch (const SharedTimerError &) {
        return false;
    }
}

} // namespace

SharingRoute routeSharingRequest(QByteArrayView head, std::uint16_t boundPort)
{
    const std::optional<QString> text = decodeUTF8(head);
    if (!text)
        return SharingRoute::badRequest;
    const QList<QStringView> lines = QStringView(*text).split(u"\r\n"_s);
    const QList<QStringView> parts = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3 || parts[0] != u"GET" || (parts[2] != u"HTTP/1.0" && parts[2] != u"HTTP/1.1"))
        return SharingRoute::badRequest;

    qsizetype hostLines = 0;
    QStringView host;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        if (!line.first(std::min<qsizetype>(line.size(), 5)).toString().toLower().startsWith(u"host:"))
            continue;
        ++hostLines;
        host = line.sliced(5);
    }
    if (hostLines != 1 || !hostNamesThisServer(host, boundPort))
        return SharingRoute::badRequest;

    const QStringView path = parts[1];
    if (path == u"/")
        return SharingRoute::viewerPage;
    if (path == u"/api/veltrane/v1/timers")
        return SharingRoute::feed;
    return SharingRoute::notFound;
}

QByteArray makeSharingAnswer(SharingStatus status, QByteArrayView contentType, QByteArrayView body)
{
    QByteArray statusText = "200 OK";
    if (status != SharingStatus::ok) {
        statusText = status == SharingStatus::badRequest ? "400 Bad Request"
            : status == SharingStatus::notFound          ? "404 Not Found"
                                                         : "500 Internal Server Error";
        contentType = "text/plain";
        body = {};
    }
    QByteArray answer;
    answer.reserve(256 + body.size());
    answer += "HTTP/1.1 " + statusText;
    answer += "\r\nContent-Type: " + contentType.toByteArray();
    answer += "\r\nContent-Length: " + QByteArray::number(body.size());
    answer += "\r\nCache-Control: no-store\r\nCross-Origin-Resource-Policy: same-origin\r\n"
              "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

} // namespace veltrane
