#pragma once

#include "planningcenter/PlanningCenterResource.h"

#include <QByteArrayView>
#include <QList>

namespace veltrane {

// Every answer of Planning Center's Services API, a JSON:API document:
//   {"data": [resource, ...] | resource | null, "included": [resource, ...],
//    "links": {"next": text, ...}, "meta": ..., ...}
// Only what the application reads is kept. Strict where a wrong shape would make the answer
// meaningless (the primary data, a resource's identity and attributes), tolerant where it only
// means less to read ("included", "links", relationship data), and capped in size.
struct PlanningCenterDocument {
    static constexpr qsizetype dataLimit = 500;
    static constexpr qsizetype includedLimit = 1000;

    // The primary data in document order; a single resource is a list of one.
    QList<PlanningCenterResource> data;
    // The side-loaded resources in document order; empty when any one of them is unusable.
    QList<PlanningCenterResource> included;
    // "links" holds a "next" link (a string, even an empty one).
    bool hasMore = false;

    // Throws json::DecodingError for a body that is not a JSON object or has no "data" member,
    // and PlanningCenterError::response for a "data" that is neither null, nor a list of
    // resources, nor one resource, and for more than 500 primary or 1000 included resources.
    // Callers tell the two apart: the first is not Planning Center's timing data at all.
    static PlanningCenterDocument fromJSON(QByteArrayView body);

    bool operator==(const PlanningCenterDocument &) const = default;
};

} // namespace veltrane
