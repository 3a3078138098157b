/*
 * Builds the head of an HTTP/1.1 request and merges the headers of an answer. httpRequestHead()
 * works in passes: it joins the caller's repeated headers in one list, lays them over the cache
 * defaults in a second, adds the defaults still absent and then writes out the bytes. Both
 * directions rely on indexOfName() and setLast(), which ignore case and so keep a name at most
 * once per list. Nothing is kept between calls.
 */
#include "platform/HTTPClientWire.h"

#include <QHostAddress>
#include <QLocale>
#include <QUrl>

#include <algorithm>

namespace veltrane {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

qsizetype indexOfName(const HTTPHeaders &headers, QByteArrayView name)
{
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (sameName(headers[i].first, name))
            return i;
    }
    return -1;
}

// Sets `name` to `value`, moving it to the end as QNetworkRequest::setRawHeader does.
void setLast(HTTPHeaders &headers, QByteArray name, QByteArray value)
{
    // Removing comes first so that one entry per name is left, whatever its spelling; `name` may
    // be moved from only after this comparison has used it.
    headers.removeIf([&](const auto &header) { return sameName(header.first, name); });
    headers.append({std::move(name), std::move(value)});
}

QByteArray requestTarget(const QUrl &url)
{
    QUrl::FormattingOptions format(
        QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

QByteArray hostHeader(const QUrl &url)
{
    const QString host = url.host();
    QByteArray value;
    QHostAddress address;
    // QUrl::host() gives an IPv6 address without brackets, so they are put back: "::1" becomes
    // "[::1]", which keeps its colons apart from the port's.
    if (address.setAddress(host))
        value = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']' : host.toLatin1();
    else
        value = QUrl::toAce(host);
    if (url.port() != -1)
        value += ':' + QByteArray::number(url.port());
    return value;
}

} // namespace

QByteArray httpRequestHead(const HTTPRequest &request, QByteArrayView acceptLanguage)
{
    HTTPHeaders given;
    given.reserve(request.headers.size());
    for (const auto &[name, value] : request.headers) {
        const qsizetype earlier = indexOfName(given, name);
        // An empty earlier value is replaced, not joined, so no value starts with a stray ", ".
        // Given "Accept: a", "X: 1", "accept: b", the list ends as "X: 1", "accept: a, b".
        if (earlier < 0 || given[earlier].second.isEmpty())
            setLast(given, name, value);
        else
            setLast(given, name, given[earlier].second + ", " + value);
    }
    HTTPHeaders headers;
    headers.reserve(given.size() + 8);
    // A plain GET or HEAD is always from the network, and so said to caches on the way, unless the
    // caller said otherwise (under exactly this name, as Qt looks for it).
    const bool plainRead = request.method == "HEAD" || (request.method == "GET" && request.body.isEmpty());
    if (plainRead && std::none_of(given.cbegin(), given.cend(), [](const auto &header) {
            return header.first == "Cache-Control";
        }))
        headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    for (auto &[name, value] : given)
        setLast(headers, std::move(name), std::move(value));
    // A POST with an empty body still gets "Content-Length: 0".
    if (!plainRead && indexOfName(headers, "Content-Length") < 0)
        headers.append({"Content-Length", QByteArray::number(request.body.size())});
    const auto addUnlessGiven = [&](QByteArray name, QByteArrayView value) {
        if (indexOfName(headers, name) < 0)
            headers.append({std::move(name), value.toByteArray()});
    };
    addUnlessGiven("Connection", "Keep-Alive");
    addUnlessGiven("Accept-Encoding", httpAcceptedEncodings);
    addUnlessGiven("Accept-Language", acceptLanguage);
    addUnlessGiven("User-Agent", "Mozilla/5.0");
    // Put in front, so Host directly follows the request line unless the caller gave one, which
    // stays where it was.
    if (indexOfName(headers, "Host") < 0)
        headers.prepend({"Host", hostHeader(request.url)});

    QByteArray head;
    head.reserve(256);
    head += request.method + ' ' + requestTarget(request.url) + " HTTP/1.1\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

QByteArray httpAcceptLanguage()
{
    const QString locale = QLocale::system().name().replace(u'_', u'-');
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

HTTPHeaders mergedResponseHeaders(const HTTPHeaders &received, bool bodyDecoded)
{
    HTTPHeaders merged;
    merged.reserve(received.size());
    for (const auto &[name, value] : received) {
        // The received length counts the encoded bytes and would not match the decoded body.
        if (bodyDecoded && sameName(name, "Content-Length"))
            continue;
        const qsizetype earlier = indexOfName(merged, name);
        if (earlier < 0) {
            merged.append({name, value});
            continue;
        }
        QByteArray joined = merged[earlier].second;
        // A cookie's Expires date contains a comma, so ", " could not be split again; a line break
        // can.
        if (!joined.isEmpty())
            joined += sameName(name, "Set-Cookie") ? QByteArrayView("\n") : QByteArrayView(", ");
        joined += value;
        setLast(merged, name, std::move(joined));
    }
    return merged;
}

} // namespace veltrane
