#pragma once

#include "model/SharedTimerReading.h"
#include "model/SharedTimerSource.h"
#include "model/WatchTimerPreference.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace veltrane {

class ReadingTextCache;

// The library that survives a restart, stored as one JSON document. Names, preferences,
// favourites, pins, the selection and removed countdowns are keyed by countdown identity (the
// upper-case source UUID text, ":" and the timer id). A default-constructed value is the empty
// library. Not compared by value.
struct SavedTimers {
    static constexpr qsizetype sourceCountLimit = 32;
    static constexpr qsizetype nameCountLimit = 4096;
    static constexpr qsizetype preferenceCountLimit = 4096;
    static constexpr qsizetype readingCountLimit = 8192;
    static constexpr qsizetype favoriteCountLimit = 128;
    static constexpr qsizetype widgetPinCountLimit = 64;
    static constexpr qsizetype removedCountdownCountLimit = 8192;
    // For every identity, name and key the library keeps.
    static constexpr qsizetype textLengthLimit = 256;

    // In the user's order.
    QList<SharedTimerSource> sources;
    QMap<QString, QString> names;
    QMap<QString, WatchTimerPreference> preferences;
    QList<SharedTimerReading> readings;
    std::optional<QString> selected;
    QStringList favorites;
    QStringList widgetPins;
    // Hidden until restored.
    QSet<QString> removedCountdowns;

    // Whether a stored library may be trusted at all. A valid library holds at most 32 sources
    // with distinct ids, each valid, and only valid readings of those sources. `selected` is not
    // examined, and nothing needs to refer to an existing countdown.
    bool isValid() const;

    // Every field, empty or not, except `selected` when absent.
    QJsonObject toJSON() const;
    // The very text json::write(toJSON()) gives, written directly, with `readings` in place of the
    // library's own (the store saves a reordered, cut selection without copying the library).
    // Throws json::EncodingError when a number is not finite.
    // `sourcesText`, when given, is what sourcesJSONText(sources) gave, written in place of
    // encoding the sources again; `readingTexts`, when given, keeps each reading's text for the
    // next call (the text is the same either way).
    QByteArray toJSONText(std::span<const SharedTimerReading *const> readings, const QByteArray *sourcesText = nullptr,
        ReadingTextCache *readingTexts = nullptr) const;
    // The JSON array of `sources` as toJSONText writes it: the sources seldom change while readings
    // are saved again and again, so a caller may keep it. Throws json::EncodingError likewise.
    static QByteArray sourcesJSONText(const QList<SharedTimerSource> &sources);
    // Throws json::DecodingError: `sources`, `names`, `preferences` and `readings` are required
    // and every element must decode; missing or null favorites, widgetPins and removedCountdowns
    // read as empty. Checks no limits: callers run isValid().
    static SavedTimers fromJSON(const QJsonValue &value);
};

} // namespace veltrane
