#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace veltrane {

// One venue of a Resi organization, offered when a Resi countdown is set up.
struct ResiStudioVenue {
    static constexpr qsizetype venueLimit = 500;
    // The most user-perceived characters of a name.
    static constexpr qsizetype nameLengthLimit = 256;

    // The venue's "uuid", a canonical UUID text.
    QString id;
    // Its "userName" as sent; may be empty.
    QString name;

    bool operator==(const ResiStudioVenue &) const = default;
};

// Reads a venue list answer: a JSON array of at most 500 venue objects, or with `decoders` of
// venue decoders each carrying its venue as the object member "venue". Throws json::DecodingError
// for a body that is not JSON, and ResiStudioError::response when the shape is wrong or any one
// element is bad (a repeated or non-canonical "uuid", a "userName" missing or too long). Sorted by
// name as a file browser sorts (case-insensitive, digit runs by value); equal names keep the
// answer's order.
QList<ResiStudioVenue> parseResiVenues(QByteArrayView body, bool decoders);

} // namespace veltrane
