#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace veltrane {

// ProPresenter's timer answers (Network API v1), decoded strictly; unknown keys are ignored and
// null counts as absent:
//   GET v1/timers          [{"id": {"uuid", "name"}, "allows_overrun": bool,
//                            "elapsed"?: {"start_time": number, "end_time"?: number}}, ...]
//   GET v1/timers/current  [{"id": {"uuid", "name"}, "time": "m:ss", "state"?: text,
//                            "is_active"?: bool}, ...]

struct ProTimerReference {
    QString uuid;
    QString name;
};

// One timer of the catalogue. `elapsed` marks a timer that counts up; only its presence matters.
struct ProTimerDefinition {
    ProTimerReference id;
    bool allowsOverrun = false;
    bool countsUp = false;
};

// One timer's current value.
struct ProTimerValue {
    ProTimerReference id;
    QString time;
    std::optional<QString> state;
    std::optional<bool> isActive;
};

// Each throws json::DecodingError unless the body is an array of well-formed elements.
QList<ProTimerDefinition> decodeProTimerDefinitions(QByteArrayView body);
QList<ProTimerValue> decodeProTimerValues(QByteArrayView body);

} // namespace veltrane
