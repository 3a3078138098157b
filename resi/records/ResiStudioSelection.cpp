/*
 * Converts a selection to and from a JSON object and compares two selections field by field.
 */
#include "resi/records/ResiStudioSelection.h"

#include "platform/Json.h"
#include "platform/Text.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QJsonObject ResiStudioSelection::toJSON() const
{
    return QJsonObject {{u"customerID"_s, customerID}, {u"venueID"_s, venueID}};
}

ResiStudioSelection ResiStudioSelection::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    // Braced initialisation runs left to right, so when both keys are missing the error thrown is
    // the one for customerID.
    return ResiStudioSelection {reader.string(u"customerID"), reader.string(u"venueID")};
}

bool ResiStudioSelection::operator==(const ResiStudioSelection &other) const
{
    return canonicallyEqual(customerID, other.customerID) && canonicallyEqual(venueID, other.venueID);
}

} // namespace veltrane
