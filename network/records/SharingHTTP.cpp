#include "network/records/SharingHTTP.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"
#include "platform/HTTPHead.h"
#include "platform/UTF8.h"

#include <QString>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

bool judgeHost(QStringView value, std::uint16_t boundPort)
{
    try {
        const URL url = validateSourceEndpoint(value, SharedTimerProvider::sharedTimers);
        return url.port() == int(boundPort);
    } catch (const SharedTimerError &) {
        return false;
    }
}

// The verdict depends on the text and the port alone, and a reader polls with the same Host line
// every time: the last verdict is kept (per thread, as the servers run on one) and the address
// parser runs only for a value not seen just before.
bool hostNamesThisServer(QStringView value, std::uint16_t boundPort)
{
    struct Verdict {
        QString value;
        std::uint16_t port = 0;
        bool names = false;
    };
    thread_local std::optional<Verdict> last;
    const QStringView trimmed = value.trimmed();
    if (last && last->port == boundPort && last->value == trimmed)
        return last->names;
    const bool names = judgeHost(trimmed, boundPort);
    last = Verdict {trimmed.toString(), boundPort, names};
    return names;
}

// No caching, same-origin resources, no sniffing, one request.
constexpr QByteArrayView sharingHeaderLines = "Cache-Control: no-store\r\n"
                                              "Cross-Origin-Resource-Policy: same-origin\r\n"
                                              "X-Content-Type-Options: nosniff\r\n"
                                              "Connection: close\r\n";

} // namespace

SharingRoute routeSharingRequest(QByteArrayView head, std::uint16_t boundPort)
{
    const std::optional<QString> text = decodeUTF8(head);
    if (!text)
        return SharingRoute::badRequest;
    const HTTPRequestHead request = readHTTPRequestHead(*text);
    const QList<QStringView> &parts = request.requestLine;
    if (parts.size() != 3 || parts[0] != u"GET" || (parts[2] != u"HTTP/1.0" && parts[2] != u"HTTP/1.1"))
        return SharingRoute::badRequest;
    if (request.hostValues.size() != 1 || !hostNamesThisServer(request.hostValues.first(), boundPort))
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
    return writeHTTPAnswer(status, contentType, body, sharingHeaderLines);
}

QByteArray makeSharingAnswerHead(QByteArrayView contentType, qsizetype bodyLength)
{
    return writeHTTPAnswerHead(SharingStatus::ok, contentType, bodyLength, sharingHeaderLines, bodyLength);
}

} // namespace veltrane
