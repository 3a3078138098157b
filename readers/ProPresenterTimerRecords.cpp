/*
 * Turns the bodies of the two timer requests into plain records. Both decoders walk the top-level
 * array in its own order, wrap each element in an ObjectReader and read its id through
 * readReference. An element that does not fit throws out of the loop, so a caller gets the whole
 * list or none of it; an empty array gives an empty list.
 */
#include "readers/ProPresenterTimerRecords.h"

#include "platform/Json.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

ProTimerReference readReference(const json::ObjectReader &reader)
{
    const json::ObjectReader id(reader.object(u"id"));
    return ProTimerReference {id.string(u"uuid"), id.string(u"name")};
}

QJsonArray readTopArray(QByteArrayView body)
{
    return json::readArray(json::parse(body));
}

} // namespace

QList<ProTimerDefinition> decodeProTimerDefinitions(QByteArrayView body)
{
    QList<ProTimerDefinition> definitions;
    for (const QJsonValue &element : readTopArray(body)) {
        const json::ObjectReader reader(element);
        ProTimerDefinition definition;
        definition.id = readReference(reader);
        definition.allowsOverrun = reader.boolean(u"allows_overrun");
        if (const auto elapsed = reader.optionalObject(u"elapsed")) {
            // Decoded for its shape only: a malformed one makes the whole catalogue unreadable.
            const json::ObjectReader elapsedReader(*elapsed);
            // The results are dropped on purpose: the reads are made for the exceptions they
            // raise. start_time is required, end_time may be missing.
            elapsedReader.number(u"start_time");
            elapsedReader.optionalNumber(u"end_time");
            definition.countsUp = true;
        }
        definitions.append(definition);
    }
    return definitions;
}

QList<ProTimerValue> decodeProTimerValues(QByteArrayView body)
{
    QList<ProTimerValue> values;
    for (const QJsonValue &element : readTopArray(body)) {
        const json::ObjectReader reader(element);
        ProTimerValue value;
        value.id = readReference(reader);
        value.time = reader.string(u"time");
        // Stays empty when the key is absent, which keeps "not told" apart from an empty text.
        value.state = reader.optionalString(u"state");
        value.isActive = reader.optionalBoolean(u"is_active");
        values.append(value);
    }
    return values;
}

} // namespace veltrane
