/*
 * Takes the text of an absolute URL apart and puts it together again without altering a character.
 * splitURL takes the scheme up to the first colon, cuts the fragment and query off the end, and is
 * left with authority and path; splitAuthority then removes the userinfo and passes the remainder
 * to splitHostPort. Both helpers fill the caller's URLParts as they go, and a false from either
 * makes splitURL return nullopt, so half-filled parts never reach its caller. URLParts::text()
 * relies on the flags and optionals set here to tell an empty part from an absent one.
 */
#include "platform/URLParts.h"

#include "platform/Text.h"

#include <limits>

namespace veltrane {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// C0, space, DEL, C1 and every Unicode space (U+00A0, U+2028, U+3000 ...).
bool isSpaceOrControl(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x20 || (u >= 0x7F && u <= 0x9F) || c.isSpace();
}

bool isValidScheme(QStringView scheme)
{
    if (scheme.isEmpty() || !isAsciiLetter(scheme.front()))
        return false;
    for (QChar c : scheme) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

// The value of an all-ASCII-digit text, or nullopt when it is not one or exceeds int.
std::optional<int> portValue(QStringView text)
{
    const std::optional<quint64> value = parseDigits(text, 0, quint64(std::numeric_limits<int>::max()));
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

// Splits "host[:port]" into `parts`; false when it is malformed.
bool splitHostPort(QStringView hostPort, URLParts &parts)
{
    QStringView rest;
    if (hostPort.startsWith(u'[')) {
        // The closing bracket is found before any colon is looked for, as the address has colons
        // of its own.
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0)
            return false;
        parts.host = hostPort.sliced(1, close - 1).toString();
        parts.isIPv6Literal = true;
        rest = hostPort.sliced(close + 1);
        if (!rest.isEmpty() && rest.front() != u':')
            return false;
    } else {
        // The first colon ends the host, so an unbracketed "fe80::1" gives host "fe80" and port
        // text ":1", which portValue refuses.
        const qsizetype colon = hostPort.indexOf(u':');
        const QStringView host = colon < 0 ? hostPort : hostPort.first(colon);
        if (host.contains(u'[') || host.contains(u']'))
            return false;
        parts.host = host.toString();
        // rest keeps its colon, so that empty means no port was typed and ":" alone means an empty
        // one.
        rest = colon < 0 ? QStringView() : hostPort.sliced(colon);
    }
    if (rest.isEmpty())
        return true;
    parts.hasPortDelimiter = true;
    const QStringView portText = rest.sliced(1);
    parts.portText = portText.toString();
    if (portText.isEmpty())
        return true;
    parts.port = portValue(portText);
    return parts.port.has_value();
}

bool splitAuthority(QStringView authority, URLParts &parts)
{
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QStringView userInfo = authority.first(at);
        const qsizetype colon = userInfo.indexOf(u':');
        if (colon < 0) {
            parts.user = userInfo.toString();
        } else {
            parts.user = userInfo.first(colon).toString();
            parts.password = userInfo.sliced(colon + 1).toString();
        }
    }
    // Without an "@", at is -1 and the whole authority is passed on.
    return splitHostPort(authority.sliced(at + 1), parts);
}

} // namespace

std::optional<URLParts> splitURL(QStringView text)
{
    for (QChar c : text) {
        if (isSpaceOrControl(c))
            return std::nullopt;
    }
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || !isValidScheme(text.first(colon)))
        return std::nullopt;

    URLParts parts;
    parts.scheme = text.first(colon).toString();
    QStringView rest = text.sliced(colon + 1);

    // The fragment goes first because a "?" after the "#" belongs to it: "a:b#c?d" has fragment
    // "c?d" and no query.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        parts.fragment = rest.sliced(hash + 1).toString();
        rest = rest.first(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        parts.query = rest.sliced(question + 1).toString();
        rest = rest.first(question);
    }

    if (rest.startsWith(u"//")) {
        parts.hasAuthority = true;
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf(u'/');
        const QStringView authority = slash < 0 ? rest : rest.first(slash);
        if (!splitAuthority(authority, parts))
            return std::nullopt;
        rest = slash < 0 ? QStringView() : rest.sliced(slash);
    }
    parts.path = rest.toString();
    return parts;
}

QString URLParts::text() const
{
    QString result = scheme + u':';
    if (hasAuthority || user || password || !host.isEmpty() || hasPortDelimiter || port) {
        result += u"//";
        if (user || password) {
            result += user.value_or(QString());
            if (password)
                result += u':' + *password;
            result += u'@';
        }
        result += isIPv6Literal ? u'[' + host + u']' : host;
        if (port) {
            // A port changed after splitting wins over the old spelling: "08" with port 8 is
            // written "08", but with port 80 it becomes "80".
            const bool typedSpellsIt = portValue(portText) == port;
            result += u':' + (typedSpellsIt ? portText : QString::number(*port));
        } else if (hasPortDelimiter) {
            result += u':' + portText;
        }
    }
    result += path;
    if (query)
        result += u'?' + *query;
    if (fragment)
        result += u'#' + *fragment;
    return result;
}

} // namespace veltrane
