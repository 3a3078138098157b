#pragma once

#include <QJsonValue>
#include <QUuid>

namespace veltrane {

// The live slide as ProPresenter's Network API reports it (the "presentation_index" member of
// GET /v1/presentation/slide_index):
//   {"index": 5, "presentation_id": {"uuid": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", ...}, ...}
// Members not named here are ignored.
struct ProPresenterSlidePosition {
    // {"uuid": "<8-4-4-4-12 hexadecimal digits, either case>", ...}. Held as the UUID value, so
    // two identifiers whose texts differ only in case are equal.
    struct PresentationID {
        QUuid uuid;

        // Throws json::DecodingError unless `value` is an object with a UUID text "uuid".
        static PresentationID fromJSON(const QJsonValue &value);

        bool operator==(const PresentationID &) const = default;
    };

    // Position of the live slide across all groups of its presentation, from 0. ProPresenter
    // should never send a negative one; matchSlideCue treats it as no slide.
    qint64 index = 0;
    PresentationID presentationID;

    // Throws json::DecodingError when "index" (an integer) or "presentation_id" is missing or
    // malformed.
    static ProPresenterSlidePosition fromJSON(const QJsonValue &value);

    bool operator==(const ProPresenterSlidePosition &) const = default;
};

} // namespace veltrane
