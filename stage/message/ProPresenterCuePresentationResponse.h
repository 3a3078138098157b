#pragma once

#include "stage/message/ProPresenterSlidePosition.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

// The answer of GET /v1/presentation/active, reduced to what slide cues need:
//   {"presentation": {"id": {"uuid": "..."},
//                     "groups": [{"id"?: {"uuid": "..."},
//                                 "slides": [{"label": "...", "text": "...", "enabled": true}]}],
//                     "arrangements"?: [{"id": {"uuid": "..."}, "groups": [{"uuid": "..."}, ...]}],
//                     "current_arrangement"?: {"uuid": "..."}}}
// Identifiers are ProPresenter's {"uuid", "name", "index"} objects, of which only the uuid is
// read. "groups" lists each group once; an arrangement is the order in which the groups are
// shown, a group possibly several times. "presentation" and the members marked "?" may be
// absent or null. Members not named here are ignored; anything named that is present but
// malformed fails the whole answer.
struct ProPresenterCuePresentationResponse {
    struct Presentation {
        struct Group {
            struct Slide {
                std::optional<QString> label;
                std::optional<QString> text;
                bool enabled = true;

                static Slide fromJSON(const QJsonValue &value);
            };

            std::optional<QUuid> id;
            QList<Slide> slides; // in order

            static Group fromJSON(const QJsonValue &value);
        };

        struct Arrangement {
            QUuid id;
            QList<QUuid> groups; // group ids in the order they are shown

            static Arrangement fromJSON(const QJsonValue &value);
        };

        ProPresenterSlidePosition::PresentationID id;
        QList<Group> groups; // in presentation order
        QList<Arrangement> arrangements;
        std::optional<QUuid> currentArrangement;

        static Presentation fromJSON(const QJsonValue &value);
    };

    std::optional<Presentation> presentation;

    // Throws json::DecodingError when `value` does not decode as described above.
    static ProPresenterCuePresentationResponse fromJSON(const QJsonValue &value);
};

} // namespace veltrane
