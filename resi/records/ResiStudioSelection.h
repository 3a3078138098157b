#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace veltrane {

// The choice behind a Resi source, stored in the source record. Both fields should be canonical
// UUID texts, but the record does not enforce it: the client refuses a selection that fails
// isCanonicalUUIDString before any request.
struct ResiStudioSelection {
    QString customerID;
    QString venueID;

    QJsonObject toJSON() const;
    // Throws json::DecodingError when a key is missing or not a string.
    static ResiStudioSelection fromJSON(const QJsonValue &value);

    // Canonically equivalent texts are equal.
    bool operator==(const ResiStudioSelection &other) const;
};

} // namespace veltrane
