#include "model/SourceAddressRules.h"

#include "BuildSettings.h"
#include "model/SharedTimerError.h"
#include "platform/Text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr qsizetype maximumEndpointBytes = 512;

[[noreturn]] void refuse()
{
    throw SharedTimerError(SharedTimerError::address);
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// ASCII only: a Unicode lower-casing would turn the Kelvin sign into "k" and let a non-ASCII
// host pass as an ASCII name.
QString asciiLowercased(QStringView text)
{
    QString result = text.toString();
    for (QChar &c : result) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return result;
}

// The sixteen bytes of an IPv6 address text (no zone, no brackets), or nullopt. inet_pton is
// strict where QHostAddress is lenient; it reads a C string, so anything but printable ASCII
// (an embedded NUL above all) is refused first.
std::optional<std::array<unsigned char, 16>> ipv6Bytes(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return std::nullopt;
    }
    const QByteArray ascii = text.toLatin1();
    std::array<unsigned char, 16> bytes {};
    if (inet_pton(AF_INET6, ascii.constData(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

// A zone of an IPv6 literal in a URL: "%25" and then one or more unreserved characters or
// percent-encoded bytes (RFC 6874).
bool isWellFormedZone(QStringView zone)
{
    if (!zone.startsWith(u"%25") || zone.size() == 3)
        return false;
    for (qsizetype i = 3; i < zone.size(); ++i) {
        const QChar c = zone[i];
        if (c == u'%') {
            if (i + 2 >= zone.size() || !isHexDigit(zone[i + 1]) || !isHexDigit(zone[i + 2]))
                return false;
            i += 2;
        } else if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-' && c != u'.' && c != u'_' && c != u'~') {
            return false;
        }
    }
    return true;
}

// splitURL, plus the one RFC 3986 host rule that the address checks below would not catch: a
// bracketed host must be an IPv6 address ("[192.168.1.5]" and "[studio.local]" are not URLs).
// Its zone is judged later, on the cleaned host.
std::optional<URLParts> splitAddress(QStringView text)
{
    std::optional<URLParts> parts = splitURL(text);
    if (!parts || !parts->isIPv6Literal)
        return parts;
    const QStringView host = parts->host;
    const qsizetype percent = host.indexOf(u'%');
    if (!ipv6Bytes(percent < 0 ? host : host.first(percent)))
        return std::nullopt;
    return parts;
}

bool hasWellFormedZoneIfAny(QStringView ipv6Host)
{
    const qsizetype percent = ipv6Host.indexOf(u'%');
    return percent < 0 || isWellFormedZone(ipv6Host.sliced(percent));
}

// An empty port ("host:") is the same as none (RFC 3986 6.2.3).
bool portInRange(const URLParts &parts)
{
    return !parts.port || (*parts.port >= 1 && *parts.port <= 65535);
}

// An authority-form URL built from checked parts; the port written in its plain decimal form.
// Refused when no request could be sent to it: what is accepted here never fails later, when the
// network layer reads it.
URL makeURL(const QString &scheme, const QString &host, std::optional<int> port, const QString &path)
{
    URLParts parts;
    parts.scheme = scheme;
    parts.hasAuthority = true;
    parts.host = host;
    parts.isIPv6Literal = host.contains(u':');
    if (port) {
        parts.hasPortDelimiter = true;
        parts.port = port;
        parts.portText = QString::number(*port);
    }
    parts.path = path;
    URL url = URL::fromParts(parts);
    if (!url.formsRequestURL())
        refuse();
    return url;
}

URL fixedURL(const char *text)
{
    return *URL::fromText(QString::fromUtf8(text));
}

// The default port and scheme may lengthen a text that fitted the limit; a result that its own
// re-validation would refuse could be saved once and then make the whole stored library invalid.
URL withinLengthLimit(URL url)
{
    if (url.absoluteString().toUtf8().size() > maximumEndpointBytes)
        refuse();
    return url;
}

bool hasUserQueryOrFragment(const URLParts &parts)
{
    return parts.user || parts.password || parts.query || parts.fragment;
}

// Stagetimer's cloud API typed in one of its accepted spellings.
bool isStagetimerCloudText(QStringView text)
{
    const std::optional<URLParts> parts = splitAddress(text);
    if (!parts || hasUserQueryOrFragment(*parts))
        return false;
    if (parts->scheme != u"https" || parts->host != QString::fromUtf8(build::stagetimerCloudHost))
        return false;
    if (parts->port && *parts->port != 443)
        return false;
    const QString &path = parts->path;
    return path.isEmpty() || path == u"/" || path == u"/v1" || path == u"/v1/";
}

// A DNS label holds at most 63 bytes: no request URL can be formed for a longer one.
constexpr qsizetype maximumLabelLength = 63;

bool isNameLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > maximumLabelLength || label.startsWith(u'-') || label.endsWith(u'-'))
        return false;
    for (QChar c : label) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-')
            return false;
    }
    return true;
}

} // namespace

URL normalizeLocalEndpoint(QStringView text, const QStringList &allowedSchemes)
{
    QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        refuse();
    if (!trimmed.contains(u"://"))
        trimmed.prepend(u"http://"_s);
    const std::optional<URLParts> parts = splitAddress(trimmed);
    if (!parts)
        refuse();
    const QString scheme = asciiLowercased(parts->scheme);
    if (!allowedSchemes.contains(scheme))
        refuse();
    if (hasUserQueryOrFragment(*parts))
        refuse();
    if (!parts->path.isEmpty() && parts->path != u"/")
        refuse();
    if (parts->host.isEmpty())
        refuse();
    if (!portInRange(*parts))
        refuse();
    const QString host = cleanedHost(parts->host);
    // The zone is judged as it will be written: cleaning strips its trailing dots, so "%25."
    // judged as typed would pass and be written as "%25", which re-validation refuses.
    if (parts->isIPv6Literal && !hasWellFormedZoneIfAny(host))
        refuse();
    if (!isLocalNetworkHost(host))
        refuse();
    std::optional<int> port = parts->port;
    if ((port == 80 && scheme == u"http") || (port == 443 && scheme == u"https"))
        port.reset();
    return makeURL(scheme, host, port, QString());
}

URL validateSourceEndpoint(QStringView text, SharedTimerProvider provider)
{
    QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.contains(u'\\') || trimmed.toUtf8().size() > maximumEndpointBytes)
        refuse();

    if (provider == SharedTimerProvider::planningCenter) {
        if (trimmed != QString::fromUtf8(build::planningCenterAPIBase))
            refuse();
        return fixedURL(build::planningCenterAPIBase);
    }

    if (provider == SharedTimerProvider::resi) {
        if (trimmed == QString::fromUtf8(build::resiCentralAPIBase))
            return fixedURL(build::resiCentralAPIBase);
        if (!trimmed.startsWith(u"tcp://"))
            refuse();
        const URL cleaned = normalizeLocalEndpoint(trimmed, {u"tcp"_s});
        if (!isPrivateNetworkHost(cleaned.host()))
            refuse();
        return withinLengthLimit(
            makeURL(cleaned.scheme(), cleaned.host(), cleaned.port().value_or(*defaultPort(provider)), QString()));
    }

    if (provider == SharedTimerProvider::stagetimer && isStagetimerCloudText(trimmed))
        return fixedURL(build::stagetimerCloudAPIBase);

    if (!trimmed.contains(u"://"))
        trimmed.prepend(provider == SharedTimerProvider::cueTimer ? u"tcp://"_s : u"http://"_s);

    std::optional<URLParts> parts = splitAddress(trimmed);
    if (!parts || parts->host.isEmpty())
        refuse();
    const QString typedPath = parts->path;
    const std::optional<int> typedPort = parts->port;
    parts->path.clear();
    const int port = typedPort.value_or(*defaultPort(provider));

    if (allowsLoopback(provider) && parts->host == u"127.0.0.1" && !parts->isIPv6Literal && parts->scheme == u"http"
        && !hasUserQueryOrFragment(*parts) && (typedPath.isEmpty() || typedPath == u"/") && portInRange(*parts)) {
        return makeURL(parts->scheme, parts->host, port, QString());
    }

    const QStringList schemes
        = provider == SharedTimerProvider::cueTimer ? QStringList {u"tcp"_s} : QStringList {u"http"_s, u"https"_s};
    const URL cleaned = normalizeLocalEndpoint(parts->text(), schemes);
    if (!isPrivateNetworkHost(cleaned.host()))
        refuse();

    QString path;
    if (provider == SharedTimerProvider::stagetimer) {
        static const QStringList stagetimerPaths {u""_s, u"/"_s, u"/v1"_s, u"/v1/"_s, u"/api/v1"_s, u"/api/v1/"_s};
        if (!stagetimerPaths.contains(typedPath))
            refuse();
        path = typedPath.startsWith(u"/api/") ? u"/api/v1"_s : u"/v1"_s;
    } else if (!typedPath.isEmpty() && typedPath != u"/") {
        refuse();
    }

    return withinLengthLimit(makeURL(cleaned.scheme(), cleaned.host(), port, path));
}

QString cleanedHost(QStringView host)
{
    const auto isEdge = [](QChar c) { return c == u'.' || c == u'[' || c == u']'; };
    qsizetype begin = 0;
    qsizetype end = host.size();
    while (begin < end && isEdge(host[begin]))
        ++begin;
    while (end > begin && isEdge(host[end - 1]))
        --end;
    return asciiLowercased(host.sliced(begin, end - begin));
}

bool isLocalNetworkHost(QStringView host)
{
    const QList<QStringView> parts = host.split(u'.');
    if (parts.size() == 4) {
        bool dottedQuad = true;
        std::array<int, 4> numbers {};
        for (qsizetype i = 0; i < 4 && dottedQuad; ++i) {
            const std::optional<quint64> number = parseDigits(parts[i], 0, 255);
            dottedQuad = number.has_value();
            numbers[std::size_t(i)] = int(number.value_or(0));
        }
        if (dottedQuad) {
            const int a = numbers[0];
            const int b = numbers[1];
            return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
        }
    }

    if (host.contains(u':')) {
        const qsizetype percent = host.indexOf(u'%');
        const auto bytes = ipv6Bytes(percent < 0 ? host : host.first(percent));
        if (!bytes)
            return false;
        return ((*bytes)[0] & 0xFE) == 0xFC || ((*bytes)[0] == 0xFE && ((*bytes)[1] & 0xC0) == 0x80);
    }

    for (QStringView label : parts) {
        if (!isNameLabel(label))
            return false;
    }
    if (host.endsWith(u".local"))
        return true;
    if (parts.size() > 1)
        return false;
    return host != u"localhost" && std::any_of(host.begin(), host.end(), isAsciiLetter);
}

bool isPrivateNetworkHost(QStringView host)
{
    const QString cleaned = cleanedHost(host);
    if (!isLocalNetworkHost(cleaned))
        return false;
    if (cleaned.endsWith(u".local") || cleaned.contains(u':'))
        return true;
    const QStringList parts = cleaned.split(u'.', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        const std::optional<quint64> number = parseDigits(part, 0, 255);
        if (!number || QString::number(*number) != part)
            return false;
    }
    return true;
}

bool allowsLoopback(SharedTimerProvider provider)
{
    return provider == SharedTimerProvider::proPresenter || provider == SharedTimerProvider::companion
        || provider == SharedTimerProvider::sharedTimers;
}

std::optional<int> defaultPort(SharedTimerProvider provider)
{
    switch (provider) {
    case SharedTimerProvider::planningCenter:
        return std::nullopt;
    case SharedTimerProvider::proPresenter:
        return 1025;
    case SharedTimerProvider::ontime:
        return 4001;
    case SharedTimerProvider::stagetimer:
        return 3000;
    case SharedTimerProvider::cueTimer:
        return 31601;
    case SharedTimerProvider::capacitimer:
        return 80;
    case SharedTimerProvider::companion:
        return 8000;
    case SharedTimerProvider::resi:
        return 7788;
    case SharedTimerProvider::sharedTimers:
        return 48920;
    }
    return std::nullopt;
}

QString defaultName(SharedTimerProvider provider)
{
    switch (provider) {
    case SharedTimerProvider::planningCenter:
        return u"Planning Center"_s;
    case SharedTimerProvider::proPresenter:
        return u"ProPresenter"_s;
    case SharedTimerProvider::ontime:
        return u"Ontime"_s;
    case SharedTimerProvider::stagetimer:
        return QString::fromUtf8(build::stagetimerDisplayName);
    case SharedTimerProvider::cueTimer:
        return u"CueTimer"_s;
    case SharedTimerProvider::capacitimer:
        return u"Capacitimer"_s;
    case SharedTimerProvider::companion:
        return u"Bitfocus Companion"_s;
    case SharedTimerProvider::resi:
        return u"Resi Studio Preview"_s;
    case SharedTimerProvider::sharedTimers:
        return u"Veltrane Broadcast"_s;
    }
    return {};
}

} // namespace veltrane
