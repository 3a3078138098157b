#pragma once

#include "platform/Date.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

// One built-in countdown: a named timer of fixed length that the operator runs by hand. Its phase
// follows from the two optional fields and the time asked about:
//   stopped   neither field; shows `duration`
//   paused    `pausedRemaining` only; shows it
//   running   `deadline` later than the time; shows what is left
//   finished  `deadline` not later than the time; shows 0 (no overtime) until started or reset
struct MacLocalTimer {
    QUuid id;
    QString name;
    // Whole seconds.
    qint64 duration = 0;
    std::optional<double> pausedRemaining;
    // Kept after it has passed until the next action.
    std::optional<Date> deadline;

    // Keys equal to the field names: "id" upper-case UUID text, "deadline" seconds since 2001;
    // the two optional keys only when present.
    QJsonObject toJSON() const;
    // Throws json::DecodingError for a missing "id", "name" or "duration", a wrong type or a
    // duration that is not a whole number. Checks no limits.
    static MacLocalTimer fromJSON(const QJsonValue &value);

    bool operator==(const MacLocalTimer &) const = default;
};

} // namespace veltrane
