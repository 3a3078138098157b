#pragma once

#include "stage/message/ProPresenterSlidePosition.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace veltrane {

// The answer of GET /v1/presentation/active, reduced to what slide cues need:
//   {"presentation": {"id": {"uuid": "..."},
//                     "groups": [{"slides": [{"label": "...", "text": "...", "enabled": true}]}]}}
// "presentation" may be absent or null (nothing active). Members not named here are ignored;
// anything named that is missing or of the wrong type fails the whole answer.
struct ProPresenterCuePresentationResponse {
    struct Presentation {
        struct Group {
            struct Slide {
                std::optional<QString> label;
                std::optional<QString> text;
                bool enabled = true;

                static Slide fromJSON(const QJsonValue &value);
            };

            QList<Slide> slides; // in order

            static Group fromJSON(const QJsonValue &value);
        };

        ProPresenterSlidePosition::PresentationID id;
        QList<Group> groups; // in presentation order

        static Presentation fromJSON(const QJsonValue &value);
    };

    std::optional<Presentation> presentation;

    // Throws json::DecodingError when `value` does not decode as described above.
    static ProPresenterCuePresentationResponse fromJSON(const QJsonValue &value);
};

} // namespace veltrane
