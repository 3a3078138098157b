/*
 * Decodes the live slide's index and its presentation's identifier from JSON. The nested
 * identifier's errors pass straight through the position's decoder, so a caller gets both members
 * or an exception, never a half-filled position.
 */
#include "stage/message/ProPresenterSlidePosition.h"

#include "platform/Json.h"

namespace veltrane {

ProPresenterSlidePosition::PresentationID ProPresenterSlidePosition::PresentationID::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    return PresentationID {reader.uuid(u"uuid")};
}

ProPresenterSlidePosition ProPresenterSlidePosition::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    return ProPresenterSlidePosition {
        .index = reader.integer(u"index"),
        .presentationID = PresentationID::fromJSON(reader.object(u"presentation_id")),
    };
}

} // namespace veltrane
