#pragma once

#include "platform/Date.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace veltrane {

// The OAuth credential of the Planning Center account, as the keychain keeps it: JSON whose keys
// are the field names, the expiry as seconds since 2001-01-01 UTC. The two tokens are secrets:
// never logged, never put into an error text.
struct PlanningCenterCredential {
    // The client identifier the credential was issued to.
    QString clientID;
    QString accessToken;
    QString refreshToken;
    Date expiresAt;
    // The organization the credential is bound to, and its name (at most 256 characters); no
    // key in the JSON when absent.
    std::optional<QString> organizationID {};
    std::optional<QString> organizationName {};

    QJsonObject toJSON() const;
    // Throws json::DecodingError.
    static PlanningCenterCredential fromJSON(const QJsonValue &value);

    bool operator==(const PlanningCenterCredential &) const = default;
};

} // namespace veltrane
