#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace veltrane {

// An absolute URL split into its generic parts (scheme ":" ["//" authority] path ["?" query]
// ["#" fragment]), each part exactly as typed: no case folding, no percent-decoding, no address
// normalisation. QUrl rewrites hosts ("192.168.001.5" becomes 192.168.1.5) and lower-cases
// schemes, so whoever judges an address splits with splitURL and judges the parts itself.
//
// An empty port after a colon ("http://host:") is kept as hasPortDelimiter with an empty
// portText and no port, so a caller can refuse it rather than take it for "no port".
struct URLParts {
    QString scheme;
    // Present when the authority has an "@"; split at the first ":" of the userinfo.
    std::optional<QString> user;
    std::optional<QString> password;
    // Without brackets for an IP literal ("[fe80::1%25en0]" gives "fe80::1%25en0").
    QString host;
    // The host was typed in brackets (an IPv6 or future IP literal).
    bool isIPv6Literal = false;
    // A ":" followed the host; portText is what came after it, possibly "" or "08".
    bool hasPortDelimiter = false;
    QString portText;
    // The value of portText; absent when portText is empty. Range is the caller's rule.
    std::optional<int> port;
    QString path;
    // Present-but-empty ("?") differs from absent.
    std::optional<QString> query;
    std::optional<QString> fragment;
    // The text had "//" after the scheme.
    bool hasAuthority = false;

    // Joins the parts back; for any value splitURL returned, this is the original text. The
    // authority is written when hasAuthority is set or any authority part is present, so a value
    // built from parts needs no flag. The port is written from `port` when set, keeping
    // portText's spelling only while it still spells that number.
    QString text() const;

    bool operator==(const URLParts &) const = default;
};

// Splits an absolute URL (RFC 3986 generic syntax), or returns nullopt for text that is not
// one: no scheme or a scheme that is not ALPHA *(ALPHA / DIGIT / "+" / "-" / "."), white space
// or a control character anywhere, a port that is not all ASCII digits or does not fit an int,
// an unterminated "[" or a stray bracket in the host. As the RFC reads, "localhost:80" is
// scheme "localhost" with path "80", and "192.168.1.5:80" is refused (a scheme starts with a
// letter). The userinfo ends at the last "@" of the authority, and the authority ends at the
// first "/", "?" or "#", so "http://a:b/c@d" has host "a" and path "/c@d".
std::optional<URLParts> splitURL(QStringView text);

} // namespace veltrane
