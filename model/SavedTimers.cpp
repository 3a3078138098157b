/*
 * Checks, writes and reads the stored library. Writing has two routes that must agree: toJSON()
 * builds a Qt object tree, while toJSONText() appends the same keys straight to a byte buffer,
 * taking the readings from its caller and, if given, ready text for the sources and cached text
 * for the readings. fromJSON() rebuilds the library without looking at limits, so isValid() has to
 * run on the result before it is used. A new field needs a place in each of these.
 */
#include "model/SavedTimers.h"

#include "model/ReadingTextCache.h"
#include "platform/Json.h"
#include "platform/JsonText.h"
#include "platform/Text.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The limit counts grapheme clusters, not code units, and is inclusive: 256 clusters pass and 257
// do not. Empty text passes, which is why identities have the stricter check below.
bool fitsLength(QStringView text)
{
    return graphemeCount(text) <= SavedTimers::textLengthLimit;
}

bool isIdentityText(QStringView text)
{
    return !text.isEmpty() && fitsLength(text);
}

// Ids compare as exact text: two spellings of the same countdown are two entries.
bool isIdentityList(const QStringList &texts, qsizetype limit)
{
    // Checked before the set is built, so an oversized list costs no hashing.
    if (texts.size() > limit)
        return false;
    QSet<QString> seen;
    seen.reserve(texts.size());
    for (const QString &text : texts) {
        if (!isIdentityText(text) || seen.contains(text))
            return false;
        seen.insert(text);
    }
    return true;
}

void appendTextArray(QByteArray &out, const QStringList &texts)
{
    out += '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ',';
        json::appendString(out, texts[i]);
    }
    out += ']';
}

// Sorted only so that the same library always writes the same text.
QStringList sortedRemovedCountdowns(const QSet<QString> &removed)
{
    QStringList texts(removed.cbegin(), removed.cend());
    texts.sort();
    return texts;
}

QStringList readTextList(const std::optional<QJsonArray> &array)
{
    QStringList texts;
    if (!array)
        return texts;
    texts.reserve(array->size());
    for (const QJsonValue &text : *array)
        texts.append(json::readString(text));
    return texts;
}

} // namespace

// One failure refuses the whole library; nothing is trimmed or repaired. The sources come first
// because the readings are checked against the ids gathered from them.
bool SavedTimers::isValid() const
{
    if (sources.size() > sourceCountLimit)
        return false;
    QSet<QUuid> sourceIDs;
    for (const SharedTimerSource &source : sources) {
        if (sourceIDs.contains(source.id) || !source.isValid())
            return false;
        sourceIDs.insert(source.id);
    }

    if (names.size() > nameCountLimit)
        return false;
    // Only lengths are checked here: an empty key or an empty name passes, and a key may belong to
    // a countdown that no longer exists.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (!fitsLength(it.key()) || !fitsLength(it.value()))
            return false;
    }

    if (preferences.size() > preferenceCountLimit)
        return false;
    for (auto it = preferences.cbegin(); it != preferences.cend(); ++it) {
        if (!fitsLength(it.key()) || !it.value().isValid())
            return false;
    }

    if (readings.size() > readingCountLimit)
        return false;
    // A reading whose source is not in the list makes the library invalid, so whoever removes a
    // source must remove its readings too. Two readings with the same id are not refused.
    for (const SharedTimerReading &reading : readings) {
        if (!reading.isValid() || !sourceIDs.contains(reading.sourceID))
            return false;
    }

    if (!isIdentityList(favorites, favoriteCountLimit) || !isIdentityList(widgetPins, widgetPinCountLimit))
        return false;

    if (removedCountdowns.size() > removedCountdownCountLimit)
        return false;
    // A set cannot hold duplicates, so each text is checked only by itself, without
    // isIdentityList().
    return std::all_of(
        removedCountdowns.cbegin(), removedCountdowns.cend(), [](const QString &id) { return isIdentityText(id); });
}

QJsonObject SavedTimers::toJSON() const
{
    QJsonArray sourceArray;
    for (const SharedTimerSource &source : sources)
        sourceArray.append(source.toJSON());
    QJsonObject nameObject;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        nameObject.insert(it.key(), it.value());
    QJsonObject preferenceObject;
    for (auto it = preferences.cbegin(); it != preferences.cend(); ++it)
        preferenceObject.insert(it.key(), it.value().toJSON());
    QJsonArray readingArray;
    for (const SharedTimerReading &reading : readings)
        readingArray.append(reading.toJSON());
    const QStringList removed = sortedRemovedCountdowns(removedCountdowns);

    QJsonObject object {
        {u"sources"_s, sourceArray},
        {u"names"_s, nameObject},
        {u"preferences"_s, preferenceObject},
        {u"readings"_s, readingArray},
        {u"favorites"_s, QJsonArray::fromStringList(favorites)},
        {u"widgetPins"_s, QJsonArray::fromStringList(widgetPins)},
        {u"removedCountdowns"_s, QJsonArray::fromStringList(removed)},
    };
    // The key is left out when nothing is selected, not written as null; toJSONText() does the
    // same.
    if (selected)
        object.insert(u"selected"_s, *selected);
    return object;
}

QByteArray SavedTimers::sourcesJSONText(const QList<SharedTimerSource> &sources)
{
    // At most a few dozen sources, with nested records: written through Qt.
    QByteArray out = "[";
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (i > 0)
            out += ',';
        out += json::write(sources[i].toJSON());
    }
    out += ']';
    return out;
}

// The order of the statements is the order of the keys in the text: favorites, names, preferences,
// readings, removedCountdowns, selected, sources, widgetPins. QJsonObject sorts its keys, so
// moving a statement, or adding a key out of alphabetical order, would make this text differ from
// that of toJSON().
QByteArray SavedTimers::toJSONText(std::span<const SharedTimerReading *const> savedReadings,
    const QByteArray *sourcesText, ReadingTextCache *readingTexts) const
{
    QByteArray out;
    // Roughly what a reading takes, so that the buffer seldom grows.
    out.reserve(4096 + 320 * qsizetype(savedReadings.size()));
    // The keys of toJSON() in QJsonObject's order.
    json::ObjectText object(out);
    appendTextArray(object.member(u"favorites"), favorites);

    // QMap iterates in key order, so the nested keys come out sorted without further work. The
    // nested object must be finished before the outer one goes on, as both write into the same
    // buffer.
    json::ObjectText nameObject(object.member(u"names"));
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        json::appendString(nameObject.member(it.key()), it.value());
    nameObject.finish();

    json::ObjectText preferenceObject(object.member(u"preferences"));
    for (auto it = preferences.cbegin(); it != preferences.cend(); ++it)
        it.value().appendJSON(preferenceObject.member(it.key()));
    preferenceObject.finish();

    object.member(u"readings") += '[';
    for (std::size_t i = 0; i < savedReadings.size(); ++i) {
        if (i > 0)
            out += ',';
        // Both branches append the same bytes; the cache only saves the encoding.
        if (readingTexts)
            readingTexts->append(out, *savedReadings[i]);
        else
            savedReadings[i]->appendJSON(out);
    }
    out += ']';
    // Reached only when no reading threw. Otherwise the round stays open, and the next Lease
    // discards what it had gathered. A throw further down does no harm, as each cached text
    // already matches its reading.
    if (readingTexts)
        readingTexts->finish();

    appendTextArray(object.member(u"removedCountdowns"), sortedRemovedCountdowns(removedCountdowns));
    if (selected)
        json::appendString(object.member(u"selected"), *selected);

    // The given text is not compared with the sources, so a caller that keeps it must renew it
    // whenever they change.
    object.member(u"sources") += sourcesText ? *sourcesText : sourcesJSONText(sources);

    appendTextArray(object.member(u"widgetPins"), widgetPins);
    object.finish();
    return out;
}

SavedTimers SavedTimers::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    SavedTimers library;
    for (const QJsonValue &source : reader.array(u"sources"))
        library.sources.append(SharedTimerSource::fromJSON(source));
    const QJsonObject nameObject = reader.object(u"names");
    for (auto it = nameObject.constBegin(); it != nameObject.constEnd(); ++it)
        library.names.insert(it.key(), json::readString(it.value()));
    const QJsonObject preferenceObject = reader.object(u"preferences");
    for (auto it = preferenceObject.constBegin(); it != preferenceObject.constEnd(); ++it)
        library.preferences.insert(it.key(), WatchTimerPreference::fromJSON(it.value()));
    for (const QJsonValue &reading : reader.array(u"readings"))
        library.readings.append(SharedTimerReading::fromJSON(reading));
    library.selected = reader.optionalString(u"selected");
    // Duplicates in favorites and widgetPins survive reading and are refused later by isValid(),
    // whereas duplicates in removedCountdowns simply merge in the set.
    library.favorites = readTextList(reader.optionalArray(u"favorites"));
    library.widgetPins = readTextList(reader.optionalArray(u"widgetPins"));
    const QStringList removed = readTextList(reader.optionalArray(u"removedCountdowns"));
    library.removedCountdowns = QSet<QString>(removed.cbegin(), removed.cend());
    return library;
}

} // namespace veltrane
