/*
 * Forms request and socket addresses by taking a URL apart, changing some parts and joining them
 * again, so the parts left alone keep their spelling. It also refuses an endpoint that differs
 * from its validated form.
 */
#include "readers/ReaderURL.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"

using namespace Qt::StringLiterals;

namespace veltrane {

URL appendingPathComponent(const URL &base, QStringView component)
{
    URLParts parts = base.parts();
    QString path = parts.path;
    // "/show" and "/show/" both lead to "/show/v1/timers", and an empty path to "/v1/timers". The
    // component brings no slash of its own.
    if (!path.endsWith(u'/'))
        path.append(u'/');
    path.append(component);
    parts.path = path;
    parts.query.reset();
    parts.fragment.reset();
    return URL::fromParts(parts);
}

QUrl webSocketURL(
    const URL &endpoint, std::optional<qint64> port, const QString &path, const std::optional<QString> &query)
{
    if (endpoint.isEmpty() || endpoint.host().isEmpty())
        throw SharedTimerError(SharedTimerError::address);
    URLParts parts = endpoint.parts();
    parts.scheme = endpoint.scheme() == u"https" ? u"wss"_s : u"ws"_s;
    parts.hasAuthority = true;
    // A colon in a host means an IPv6 address, so the flag is set even where the parts did not
    // carry it.
    parts.isIPv6Literal = parts.isIPv6Literal || parts.host.contains(u':');
    if (port) {
        // Tested as a 64-bit value before it is narrowed to int, so a huge number cannot wrap into
        // the valid range.
        if (*port < 1 || *port > 65535)
            throw SharedTimerError(SharedTimerError::address);
        parts.port = int(*port);
        parts.hasPortDelimiter = true;
        parts.portText = QString::number(*port);
    }
    parts.path = path;
    parts.query = query;
    parts.fragment.reset();
    const URL url = URL::fromParts(parts);
    if (!url.formsRequestURL())
        throw SharedTimerError(SharedTimerError::address);
    return url.toQUrl();
}

URL replacingPort(const URL &endpoint, int port)
{
    URLParts parts = endpoint.parts();
    // Number, delimiter and text describe the same port and have to change together.
    parts.port = port;
    parts.hasPortDelimiter = true;
    parts.portText = QString::number(port);
    return URL::fromParts(parts);
}

void requireCanonicalEndpoint(const URL &endpoint, SharedTimerProvider provider)
{
    if (!(validateSourceEndpoint(endpoint.absoluteString(), provider) == endpoint))
        throw SharedTimerError(SharedTimerError::address);
}

} // namespace veltrane
