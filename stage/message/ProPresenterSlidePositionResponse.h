#pragma once

#include "stage/message/ProPresenterSlidePosition.h"

#include <QJsonValue>

#include <optional>

namespace veltrane {

// The answer of GET /v1/presentation/slide_index: {"presentation_index": {...} | null, ...}.
struct ProPresenterSlidePositionResponse {
    // None (absent or null) when no slide is live.
    std::optional<ProPresenterSlidePosition> presentationIndex;

    // Throws json::DecodingError unless `value` is an object whose "presentation_index", when
    // present and not null, is a valid position.
    static ProPresenterSlidePositionResponse fromJSON(const QJsonValue &value);
};

} // namespace veltrane
