#pragma once

#include "platform/Date.h"
#include "resi/records/ResiStudioAPIClient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace veltrane {

// What the Resi account keeps in the keychain after a sign-in and reads before every request.
// A password sign-in has a refresh cookie and no API client or expiry; an API-client sign-in has
// the client (to renew the token) and the token's expiry.
struct ResiStudioCredential {
    // The most user-perceived characters of organizationName.
    static constexpr qsizetype organizationNameLengthLimit = 256;

    // Login cookie value (password sign-in) or OAuth access token (API client).
    QString token;
    std::optional<QString> refreshCookie;
    // Canonical UUID text of the signed-in organization.
    QString customerID;
    QString organizationName;
    std::optional<ResiStudioAPIClient> apiClient;
    // When an API-client token must be renewed.
    std::optional<Date> expiresAt;

    // Every value that goes into a header is a usable cookie value, the customer is a canonical
    // UUID, the name fits, and an API client comes with a usable id, secret and expiry.
    bool isValid() const;

    // Optional keys only when present; expiresAt as seconds since 2001-01-01 UTC.
    QJsonObject toJSON() const;
    // Throws json::DecodingError on a missing required key or a wrong type. Does not check
    // validity: callers run isValid().
    static ResiStudioCredential fromJSON(const QJsonValue &value);

    // All six fields; canonically equivalent texts are equal, absent equals only absent.
    bool operator==(const ResiStudioCredential &other) const;
};

} // namespace veltrane
