/*
 * Encodes the form body of a token request and turns the JSON answer into a credential. The parser
 * checks the fields one after another and throws at the first that fails, so a partly filled
 * credential is never returned. On a refresh, the previous credential supplies what the answer
 * leaves out.
 */
#include "planningcenter/PlanningCenterTokenRequest.h"

#include "planningcenter/records/PlanningCenterError.h"
#include "readers/JSONValueHelpers.h"

#include <QMap>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr double shortestExpiry = 60;
constexpr double longestExpiry = 86'400;

bool isUsableToken(const QString &token)
{
    // The limit counts UTF-8 bytes, not UTF-16 units: 8192 ASCII characters pass, 8193 do not.
    return !token.isEmpty() && token.toUtf8().size() <= planningCenterTokenByteLimit;
}

[[noreturn]] void failResponse()
{
    throw PlanningCenterError(PlanningCenterError::response);
}

} // namespace

QByteArray formURLEncodedBody(const FormPairs &pairs)
{
    // The map sorts the names and insert replaces an earlier value, so a=1, b=2, a=3 becomes
    // "a=3&b=2".
    QMap<QString, QString> byName;
    for (const auto &[name, value] : pairs)
        byName.insert(name, value);
    QByteArray body;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        if (!body.isEmpty())
            body += '&';
        // toPercentEncoding keeps exactly the unreserved characters.
        body += it.key().toUtf8().toPercentEncoding() + '=' + it.value().toUtf8().toPercentEncoding();
    }
    return body;
}

PlanningCenterCredential parsePlanningCenterTokenResponse(const QJsonObject &object, const QString &clientID,
    const std::optional<PlanningCenterCredential> &previous, Date now)
{
    const std::optional<QString> accessToken = jsonTextUnder(object, u"access_token"_s);
    if (!accessToken || !isUsableToken(*accessToken))
        failResponse();

    const std::optional<QString> tokenType = jsonTextUnder(object, u"token_type"_s);
    if (!tokenType || tokenType->toLower() != u"bearer")
        failResponse();

    const std::optional<double> expiresIn = jsonNumberUnder(object, u"expires_in"_s);
    // Both bounds are allowed: 60 passes and 59 fails.
    if (!expiresIn || *expiresIn < shortestExpiry || *expiresIn > longestExpiry)
        failResponse();

    // A scope that is present is checked on a refresh too. The match is on whole words, so "people
    // services" passes and "services_read" is denied.
    if (const std::optional<QString> scope = jsonTextUnder(object, u"scope"_s)) {
        if (!scope->split(u' ', Qt::SkipEmptyParts).contains(u"services"_s))
            throw PlanningCenterError(PlanningCenterError::denied);
    } else if (!previous) {
        throw PlanningCenterError(PlanningCenterError::denied);
    }

    QString refreshToken;
    if (const std::optional<QString> answered = jsonTextUnder(object, u"refresh_token"_s))
        refreshToken = *answered;
    else if (previous)
        refreshToken = previous->refreshToken;
    // One check covers both an answered token and a kept one; with neither, the text is still
    // empty and fails here.
    if (!isUsableToken(refreshToken))
        failResponse();

    // An expires_in of 7200 puts expiresAt two hours after now. A code exchange has no previous
    // credential, so its organization fields stay empty.
    return PlanningCenterCredential {
        .clientID = clientID,
        .accessToken = *accessToken,
        .refreshToken = refreshToken,
        .expiresAt = now + Duration(*expiresIn),
        .organizationID = previous ? previous->organizationID : std::nullopt,
        .organizationName = previous ? previous->organizationName : std::nullopt,
    };
}

} // namespace veltrane
