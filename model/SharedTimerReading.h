#pragma once

#include "model/SharedTimerAction.h"
#include "model/SharedTimerMetric.h"
#include "model/SharedTimerState.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

// One timer as one source reported it at one moment. Readers produce these; the store checks
// isValid() before it keeps one and persists them in the library. Text limits count
// user-perceived characters.
struct SharedTimerReading {
    // One year of seconds: the largest magnitude of `seconds` and `minimumSeconds`.
    static constexpr double secondsMagnitudeLimit = 31'536'000.0;
    static constexpr qsizetype timerIDLengthLimit = 200;
    static constexpr qsizetype titleLengthLimit = 256;
    static constexpr qsizetype detailsLengthLimit = 512;
    static constexpr qsizetype targetIDLengthLimit = 256;
    static constexpr double rateLimit = 10.0;
    static constexpr double broadcastFreshnessMinimum = 1.0;
    static constexpr double broadcastFreshnessMaximum = 120.0;

    QUuid sourceID;
    QString timerID;
    QString title;
    std::optional<double> seconds;
    SharedTimerMetric metric = SharedTimerMetric::unknown;
    SharedTimerState state = SharedTimerState::unknown;
    Date sampledAt;
    double rate = 1.0;
    bool extrapolate = false;
    SharedTimerActions capabilities;
    bool available = true;
    std::optional<QString> details;
    std::optional<QString> targetID;
    std::optional<double> minimumSeconds;
    std::optional<bool> waitingForStart;
    // Only on readings taken from another Mac's feed.
    std::optional<double> broadcastFreshness;
    std::optional<bool> broadcastResiPreview;
    std::optional<bool> noUpcomingCue;

    // The countdown's identity everywhere: upper-case source UUID text, ":", then the timer id.
    QString id() const;

    bool isValid() const;

    // Every required key always, optional keys only when present. json::write refuses the
    // object when a number in it is not finite; valid readings never hold one.
    QJsonObject toJSON() const;
    // Appends the very text json::write(toJSON()) gives, without building the object; throws
    // json::EncodingError likewise.
    void appendJSON(QByteArray &out) const;
    // Throws json::DecodingError. Does not check the limits: callers run isValid().
    static SharedTimerReading fromJSON(const QJsonValue &value);

    bool operator==(const SharedTimerReading &) const = default;
};

} // namespace veltrane
