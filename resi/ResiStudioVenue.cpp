/*
 * Turns a venue list answer into a checked, sorted list. The element count is tested first, then
 * readVenue checks one element at a time while a set of ids finds repeats, and sorting comes last.
 * One bad element fails the whole answer, so a caller never gets a partial list.
 */
#include "resi/ResiStudioVenue.h"

#include "platform/Json.h"
#include "platform/Text.h"
#include "resi/records/ResiStudioError.h"
#include "resi/records/ResiStudioTextRules.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

[[noreturn]] void failResponse()
{
    throw ResiStudioError(ResiStudioError::response);
}

ResiStudioVenue readVenue(const QJsonValue &element, bool decoders)
{
    if (!element.isObject())
        failResponse();
    // With `decoders` the venue sits one level down, as in {"venue": {...}}. A missing member
    // yields an undefined value, which the object test below refuses.
    const QJsonValue venueValue = decoders ? element.toObject().value(u"venue"_s) : element;
    if (!venueValue.isObject())
        failResponse();
    const QJsonObject venue = venueValue.toObject();
    const QJsonValue id = venue.value(u"uuid"_s);
    const QJsonValue name = venue.value(u"userName"_s);
    // The limit counts graphemes, so a letter with a combining accent is one. An empty name
    // passes.
    if (venue.isEmpty() || !id.isString() || !isCanonicalUUIDString(id.toString()) || !name.isString()
        || graphemeCount(name.toString()) > ResiStudioVenue::nameLengthLimit)
        failResponse();
    return ResiStudioVenue {id.toString(), name.toString()};
}

} // namespace

QList<ResiStudioVenue> parseResiVenues(QByteArrayView body, bool decoders)
{
    const QJsonValue top = json::parse(body);
    if (!top.isArray())
        failResponse();
    const QJsonArray elements = top.toArray();
    // 500 elements pass and 501 fail, before any memory is reserved for them.
    if (elements.size() > ResiStudioVenue::venueLimit)
        failResponse();

    QList<ResiStudioVenue> venues;
    venues.reserve(elements.size());
    QSet<QString> seen;
    for (const QJsonValue &element : elements) {
        ResiStudioVenue venue = readVenue(element, decoders);
        // With `decoders`, two decoders that carry the same venue count as a repeat too.
        if (seen.contains(venue.id))
            failResponse();
        // The id must be stored before the venue is moved into the list.
        seen.insert(venue.id);
        venues.append(std::move(venue));
    }

    // The order a file browser shows: "Venue 1", "venue 2", "Venue 10". Qt's collator of the C
    // locale ignores numeric mode, so a system without a locale sorts as English does.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that the collator calls equal, such as "Hall" and "hall", stay in the order of the
    // answer, which plain std::sort would not promise.
    std::stable_sort(venues.begin(), venues.end(), [&collator](const ResiStudioVenue &a, const ResiStudioVenue &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return venues;
}

} // namespace veltrane
