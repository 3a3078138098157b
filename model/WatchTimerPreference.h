#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace veltrane {

// The user's display preference for one countdown, kept in the library keyed by the countdown's
// identity and carried by every snapshot. A default-constructed value is the preference used
// where none was saved: hidden, no name, order 0, one threshold at 60 s, haptics on.
struct WatchTimerPreference {
    static constexpr qsizetype nameLengthLimit = 256;
    static constexpr qint64 orderMaximum = 999;
    static constexpr qsizetype thresholdCountLimit = 4;
    static constexpr qint64 thresholdMaximum = 3600;

    bool show = false;
    QString name;
    qint64 order = 0;
    // Seconds.
    QList<qint64> thresholds {60};
    // Carried and stored only.
    bool haptics = true;

    // Name at most 256 user-perceived characters, order 0...999, at most 4 thresholds in 0...3600.
    bool isValid() const;

    QJsonObject toJSON() const;
    // Appends the very text json::write(toJSON()) gives, without building the object.
    void appendJSON(QByteArray &out) const;
    // All five keys are required, with plain JSON types (order and thresholds integral).
    // Throws json::DecodingError. Does not check the limits.
    static WatchTimerPreference fromJSON(const QJsonValue &value);

    bool operator==(const WatchTimerPreference &) const = default;
};

} // namespace veltrane
