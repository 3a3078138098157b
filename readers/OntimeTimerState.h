#pragma once

#include <QJsonObject>

namespace veltrane {

// Ontime's live state as merged from its WebSocket messages, keyed as Ontime names its parts
// ("timer", "eventNow", "eventNext", "rundown", "auxtimer1".."auxtimer3", and whatever else it
// sends). One per connection; starts empty and only changes by applyOntimeMessage.
struct OntimeTimerState {
    QJsonObject runtime;

    bool operator==(const OntimeTimerState &) const = default;
};

} // namespace veltrane
