#pragma once

#include "platform/Date.h"
#include "platform/HTTPTypes.h"
#include "resi/ResiStudioService.h"
#include "resi/ResiStudioTransport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

namespace veltrane {

// What the two Resi sign-ins send and read back, apart from the account that runs them: the JSON
// POST of the login and of the token request, the login cookies, the current user's organization,
// the customer an API token names and when to renew it. The readers throw
// ResiStudioError::response for an answer they cannot use. Any thread.
struct ResiStudioLoginCookies {
    QString token;
    std::optional<QString> refreshCookie;

    // The login cookie: the first secure "livingas1" set for the central host or the service's
    // domain. Same-named cookies for other domains, or not secure, are passed over. The refresh
    // cookie is the first "refreshToken".
    static ResiStudioLoginCookies read(const HTTPHeaders &headers, const ResiStudioService &service);
};

// A JSON POST to one of the two sign-in endpoints.
ResiStudioRequest resiSignInPost(const QString &host, const QString &pathAndQuery, const QJsonObject &body);

// The organization of the current-user answer: its canonical "customerId" as sent, and its name
// (`unnamed` when Resi names none), cut to the credential's limit.
std::pair<QString, QString> readResiCurrentUser(const QByteArray &body, const QString &unnamed);

// The customer that an access token names in its claim "<domain>/customer_id", lower case.
QString resiTokenCustomer(const QString &accessToken, const QString &domain);

// When to renew a token: the lifetime (300 s when Resi names none, else 1 s to a day) less a
// margin of half of it, at most 30 s.
Date resiTokenRenewalDate(std::optional<double> expiresIn, Date now);

} // namespace veltrane
