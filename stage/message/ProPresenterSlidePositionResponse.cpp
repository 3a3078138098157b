/*
 * Unwraps the optional position in the slide-index answer; one that is present but malformed
 * throws instead of passing for "no live slide".
 */
#include "stage/message/ProPresenterSlidePositionResponse.h"

#include "platform/Json.h"

namespace veltrane {

ProPresenterSlidePositionResponse ProPresenterSlidePositionResponse::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ProPresenterSlidePositionResponse response;
    if (const auto position = reader.optionalObject(u"presentation_index"))
        response.presentationIndex = ProPresenterSlidePosition::fromJSON(*position);
    return response;
}

} // namespace veltrane
