#pragma once

#include "platform/HTTPTypes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>

namespace veltrane {

// What the plain http:// client of HTTPSession writes and how it hands answers over, kept to what
// Qt's HTTP layer does (the https:// requests still go through Qt, and callers see one client).

// The request head of `request` to its URL's server, ending in the blank line: the request line,
// Host (with the URL's port when it names one), Cache-Control and Pragma "no-cache" for a GET or
// HEAD without a body, the caller's headers (a repeated name joined with ", " at its last place,
// as setting a raw header twice does), Content-Length for every other request, then Connection:
// Keep-Alive, Accept-Encoding, Accept-Language and User-Agent; a header the caller gave is never
// added a second time.
// `acceptLanguage` is the value for the last but one (httpAcceptLanguage()).
QByteArray httpRequestHead(const HTTPRequest &request, QByteArrayView acceptLanguage);

// The Accept-Encoding sent when the caller names none; the answer's body is then decoded.
inline constexpr QByteArrayView httpAcceptedEncodings = "zstd, br, gzip, deflate";

// Whether the caller named its own Accept-Encoding (and so reads the body as sent).
inline bool namesAcceptedEncodings(const HTTPRequest &request)
{
    return std::any_of(request.headers.cbegin(), request.headers.cend(),
        [](const auto &header) { return header.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0; });
}

// Accept-Language from the system locale: "en,*" for C, "en-GB,*", "de-DE,en,*".
QByteArray httpAcceptLanguage();

// The answer's headers as the caller sees them: values trimmed, a repeated name (in any case)
// joined into one header at its last place under that last spelling ("\n" between Set-Cookie
// values, ", " between others); Content-Length left out when the body is decoded.
HTTPHeaders mergedResponseHeaders(const HTTPHeaders &received, bool bodyDecoded);

} // namespace veltrane
