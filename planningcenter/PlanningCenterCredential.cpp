/*
 * Converts the stored credential to JSON and back; both directions must use the same keys, or what
 * one saved is no longer found by the other.
 */
#include "planningcenter/PlanningCenterCredential.h"

#include "platform/Json.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QJsonObject PlanningCenterCredential::toJSON() const
{
    QJsonObject object {
        {u"clientID"_s, clientID},
        {u"accessToken"_s, accessToken},
        {u"refreshToken"_s, refreshToken},
        {u"expiresAt"_s, json::toJSON(expiresAt)},
    };
    // Absent values add no key instead of a null or an empty string, so reading back gives an
    // absent value again.
    if (organizationID)
        object.insert(u"organizationID"_s, *organizationID);
    if (organizationName)
        object.insert(u"organizationName"_s, *organizationName);
    return object;
}

PlanningCenterCredential PlanningCenterCredential::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    return PlanningCenterCredential {
        .clientID = reader.string(u"clientID"),
        .accessToken = reader.string(u"accessToken"),
        .refreshToken = reader.string(u"refreshToken"),
        .expiresAt = reader.date(u"expiresAt"),
        .organizationID = reader.optionalString(u"organizationID"),
        .organizationName = reader.optionalString(u"organizationName"),
    };
}

} // namespace veltrane
