/*
 * Checks, stores and compares an API client's id and secret. fromJSON accepts any two strings, so
 * a client read back still needs isValid.
 */
#include "resi/records/ResiStudioAPIClient.h"

#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"
#include "resi/records/ResiStudioTextRules.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

bool ResiStudioAPIClient::isValid(QStringView id, QStringView secret)
{
    if (!parseUUID(id))
        return false;
    // Counts UTF-8 bytes, not characters: 256 two-byte letters make 512 and pass, one more fails.
    // Spaces count, so a blank secret is not empty.
    const qsizetype bytes = utf8ByteCount(secret);
    return bytes >= 1 && bytes <= secretByteLimit;
}

QJsonObject ResiStudioAPIClient::toJSON() const
{
    return QJsonObject {{u"id"_s, id}, {u"secret"_s, secret}};
}

ResiStudioAPIClient ResiStudioAPIClient::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    return ResiStudioAPIClient {reader.string(u"id"), reader.string(u"secret")};
}

bool ResiStudioAPIClient::operator==(const ResiStudioAPIClient &other) const
{
    return canonicallyEqual(id, other.id) && canonicallyEqual(secret, other.secret);
}

} // namespace veltrane
