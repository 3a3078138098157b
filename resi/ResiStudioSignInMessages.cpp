/*
 * Builds the JSON POST of a sign-in and turns the answers into checked values. The functions share
 * no state: each works from its arguments alone, and the readers throw when a required value is
 * missing or malformed. What they return is meant to fit ResiStudioCredential, whose limits and
 * text rules they apply.
 */
#include "resi/ResiStudioSignInMessages.h"

#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"
#include "resi/records/ResiStudioCredential.h"
#include "resi/records/ResiStudioError.h"
#include "resi/records/ResiStudioTextRules.h"

#include <QJsonValue>
#include <QNetworkCookie>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr Duration signInRequestTimeout {60};
constexpr Duration defaultTokenLifetime {300};
constexpr Duration longestTokenLifetime {86400};
constexpr Duration longestRenewalMargin {30};

[[noreturn]] void fail(ResiStudioError::Case code)
{
    throw ResiStudioError(code);
}

} // namespace

ResiStudioRequest resiSignInPost(const QString &host, const QString &pathAndQuery, const QJsonObject &body)
{
    ResiStudioRequest request;
    request.url = resiURL(host, pathAndQuery);
    request.method = "POST"_ba;
    request.headers = {{"Content-Type"_ba, "application/json"_ba}, {"Accept"_ba, "application/json"_ba}};
    request.body = json::write(body);
    request.timeout = signInRequestTimeout;
    return request;
}

ResiStudioLoginCookies ResiStudioLoginCookies::read(const HTTPHeaders &headers, const ResiStudioService &service)
{
    QList<QNetworkCookie> cookies;
    // An answer may set each cookie in a header field of its own, so all matching fields are
    // gathered in their order; "first" below relies on that order.
    for (const auto &[name, value] : headers) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
            cookies += QNetworkCookie::parseCookies(value);
    }
    // A cookie's domain may be written with or without the leading dot, so both spellings are
    // listed. The match is exact: for the domain "example.com", ".example.com" passes and
    // "other.example.com" does not, unless that is the central host.
    const QStringList domains {service.centralHost, u'.' + service.centralHost, u'.' + service.domain, service.domain};
    ResiStudioLoginCookies found;
    // The first match settles the token even if its value is empty; a later cookie of the same
    // name cannot replace it.
    bool haveToken = false;
    for (const QNetworkCookie &cookie : std::as_const(cookies)) {
        // A cookie without a domain belongs to the host that set it.
        const QString domain = cookie.domain().isEmpty() ? service.centralHost : cookie.domain();
        if (!haveToken && cookie.name() == "livingas1" && cookie.isSecure() && domains.contains(domain)) {
            found.token = QString::fromUtf8(cookie.value());
            haveToken = true;
        }
        if (!found.refreshCookie && cookie.name() == "refreshToken")
            found.refreshCookie = QString::fromUtf8(cookie.value());
    }
    if (!haveToken || !isValidCookieValue(found.token))
        fail(ResiStudioError::response);
    return found;
}

std::pair<QString, QString> readResiCurrentUser(const QByteArray &body, const QString &unnamed)
{
    const QJsonValue value = json::parse(body);
    if (!value.isObject())
        fail(ResiStudioError::response);
    const QJsonObject user = value.toObject();
    const QJsonValue customerID = user.value(u"customerId"_s);
    if (!customerID.isString() || !isCanonicalUUIDString(customerID.toString()))
        fail(ResiStudioError::response);
    const QJsonValue name = user.value(u"customerName"_s);
    // Only a missing or non-string name falls back to `unnamed`; an empty string counts as a name
    // and is kept.
    const QString organization = name.isString() ? name.toString() : unnamed;
    return {customerID.toString(), graphemePrefix(organization, ResiStudioCredential::organizationNameLengthLimit)};
}

QString resiTokenCustomer(const QString &accessToken, const QString &domain)
{
    // Empty pieces are dropped before the count, so "a.b." gives two and is refused.
    const QStringList pieces = accessToken.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 3 || !isValidCookieValue(accessToken))
        fail(ResiStudioError::response);
    // The payload is base64url, usually without padding. It is mapped to the standard alphabet and
    // padded to a multiple of four: 6 characters get two '=', 7 get one. Decoding then aborts on a
    // bad character, which Qt would otherwise skip.
    QByteArray payload = pieces[1].toLatin1().replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail(ResiStudioError::response);
    const QJsonValue claims = json::parse(*decoded);
    if (!claims.isObject())
        fail(ResiStudioError::response);
    const QJsonValue claim = claims.toObject().value(domain + u"/customer_id"_s);
    const std::optional<QUuid> customer = claim.isString() ? parseUUID(claim.toString()) : std::nullopt;
    if (!customer)
        fail(ResiStudioError::response);
    // Writing the parsed UUID anew gives one spelling, whatever letter case the token used.
    return uuidText(*customer).toLower();
}

Date resiTokenRenewalDate(std::optional<double> expiresIn, Date now)
{
    // 3600 s gives a margin of 30 and renewal at now + 3570; 40 s gives a margin of 20 and now +
    // 20; 200000 s is first cut to 86400. Halving keeps the renewal of a short-lived token after
    // `now`, where a fixed 30 s could put it in the past.
    const Duration lifetime
        = expiresIn ? std::clamp(Duration(*expiresIn), Duration(1), longestTokenLifetime) : defaultTokenLifetime;
    return now + lifetime - std::min(longestRenewalMargin, lifetime / 2);
}

} // namespace veltrane
