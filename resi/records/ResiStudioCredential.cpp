/*
 * Stores the outcome of a sign-in as JSON and tells whether it is well formed. fromJSON checks
 * keys and types only; lengths, cookie values and the customer's UUID are left to isValid, so a
 * credential read back needs that call before use. The presence of apiClient separates an API
 * client's credential from that of a password sign-in.
 */
#include "resi/records/ResiStudioCredential.h"

#include "platform/Json.h"
#include "platform/Text.h"
#include "resi/records/ResiStudioTextRules.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// An absent text and an empty one differ; two absent ones are equal. Once the flags match, testing
// `a` alone is enough.
bool optionalTextEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || canonicallyEqual(*a, *b);
}

} // namespace

bool ResiStudioCredential::isValid() const
{
    if (!isValidCookieValue(token))
        return false;
    if (refreshCookie && !isValidCookieValue(*refreshCookie))
        return false;
    if (!isCanonicalUUIDString(customerID))
        return false;
    // readResiCurrentUser cuts names to this same limit, so a name it returns passes.
    if (graphemeCount(organizationName) > organizationNameLengthLimit)
        return false;
    // Without an expiry an API-client token would never be renewed.
    if (apiClient && !(ResiStudioAPIClient::isValid(apiClient->id, apiClient->secret) && expiresAt))
        return false;
    // Only the form is judged: an expiry in the past still passes, and a password sign-in may have
    // none.
    return true;
}

QJsonObject ResiStudioCredential::toJSON() const
{
    QJsonObject object {
        {u"token"_s, token},
        {u"customerID"_s, customerID},
        {u"organizationName"_s, organizationName},
    };
    // An absent value gets no key at all, rather than a null or an empty text.
    if (refreshCookie)
        object.insert(u"refreshCookie"_s, *refreshCookie);
    if (apiClient)
        object.insert(u"apiClient"_s, apiClient->toJSON());
    if (expiresAt)
        object.insert(u"expiresAt"_s, json::toJSON(*expiresAt));
    return object;
}

ResiStudioCredential ResiStudioCredential::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ResiStudioCredential credential;
    credential.token = reader.string(u"token");
    credential.refreshCookie = reader.optionalString(u"refreshCookie");
    credential.customerID = reader.string(u"customerID");
    credential.organizationName = reader.string(u"organizationName");
    // The client as a whole may be absent, but one that is present without its id or secret makes
    // the entire read throw.
    if (const std::optional<QJsonObject> client = reader.optionalObject(u"apiClient"))
        credential.apiClient = ResiStudioAPIClient::fromJSON(*client);
    credential.expiresAt = reader.optionalDate(u"expiresAt");
    return credential;
}

bool ResiStudioCredential::operator==(const ResiStudioCredential &other) const
{
    // Texts compare by canonical equivalence, so "é" as one code point equals "e" with a combining
    // accent. The optional client compares presence first, then uses its own operator==, which
    // follows the same rule.
    return canonicallyEqual(token, other.token) && optionalTextEqual(refreshCookie, other.refreshCookie)
        && canonicallyEqual(customerID, other.customerID) && canonicallyEqual(organizationName, other.organizationName)
        && apiClient == other.apiClient && expiresAt == other.expiresAt;
}

} // namespace veltrane
