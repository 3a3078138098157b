/*
 * Joins ProPresenter's two answers, the timer definitions and the current values, into readings.
 * Both lists are decoded, then checked for size and repeated uuids, and each value is then matched
 * to its definition by uuid. The definition says whether the timer counts up or may overrun; the
 * value brings the time and state. A bad list fails the whole poll, while a single unusable value
 * is only skipped.
 */
#include "readers/ProPresenterTimerReading.h"

#include "model/SharedTimerError.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"
#include "readers/JSONValueHelpers.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// Exactly 128 records pass and 129 fail. Uuids are compared as text, so two that differ only in
// letter case count as different.
template <typename Record> void requireUniqueAndBounded(const QList<Record> &records)
{
    if (records.size() > proPresenterTimerLimit)
        throw SharedTimerError(SharedTimerError::Case::response);
    QSet<QString> seen;
    for (const Record &record : records) {
        if (seen.contains(record.id.uuid))
            throw SharedTimerError(SharedTimerError::Case::response);
        seen.insert(record.id.uuid);
    }
}

// The state word decides when there is one, even an unknown word; isActive is asked only without
// it. A running countdown at -3 seconds is overtime, while a count-up at the same value is
// running.
SharedTimerState readState(const ProTimerValue &value, bool countsUp, double seconds)
{
    if (value.state) {
        const QString word = value.state->toLower();
        if (word == u"running" || word == u"overrunning" || word == u"overrun")
            return !countsUp && seconds < 0 ? SharedTimerState::overtime : SharedTimerState::running;
        if (word == u"stopped" || word == u"overran" || word == u"complete")
            return SharedTimerState::stopped;
        return SharedTimerState::unknown;
    }
    if (value.isActive)
        return *value.isActive ? SharedTimerState::running : SharedTimerState::stopped;
    return SharedTimerState::unknown;
}

} // namespace

QList<SharedTimerReading> readProPresenterTimers(
    QByteArrayView definitionsBody, QByteArrayView valuesBody, const QUuid &sourceID, Date sampledAt)
{
    return readProPresenterTimers(decodeProTimerDefinitions(definitionsBody), valuesBody, sourceID, sampledAt);
}

QList<SharedTimerReading> readProPresenterTimers(
    const QList<ProTimerDefinition> &definitions, QByteArrayView valuesBody, const QUuid &sourceID, Date sampledAt)
{
    const QList<ProTimerValue> values = decodeProTimerValues(valuesBody);
    requireUniqueAndBounded(definitions);
    requireUniqueAndBounded(values);

    QList<SharedTimerReading> readings;
    // A definition with no matching value gives no reading, because the loop runs over the values.
    for (const ProTimerValue &value : values) {
        auto reading = makeProPresenterReading(value, definitions, sourceID, sampledAt);
        if (reading && reading->isValid())
            readings.append(std::move(*reading));
    }
    return readings;
}

std::optional<SharedTimerReading> makeProPresenterReading(
    const ProTimerValue &value, const QList<ProTimerDefinition> &definitions, const QUuid &sourceID, Date sampledAt)
{
    if (!parseUUID(value.id.uuid))
        return std::nullopt;
    const auto definition = std::find_if(definitions.cbegin(), definitions.cend(),
        [&](const ProTimerDefinition &entry) { return entry.id.uuid == value.id.uuid; });
    if (definition == definitions.cend())
        return std::nullopt;
    const std::optional<double> seconds = parseClockText(value.time);
    if (!seconds)
        return std::nullopt;

    const bool countsUp = definition->countsUp;
    const SharedTimerState state = readState(value, countsUp, *seconds);
    // Moving covers both running and overtime. It turns on extrapolation and adds the adjust
    // action, so a stopped or unknown timer gets neither.
    const bool moving = state == SharedTimerState::running || state == SharedTimerState::overtime;

    SharedTimerReading reading;
    reading.sourceID = sourceID;
    reading.timerID = value.id.uuid;
    reading.title = graphemePrefix(value.id.name, SharedTimerReading::titleLengthLimit);
    reading.seconds = seconds;
    reading.metric = countsUp ? SharedTimerMetric::elapsed : SharedTimerMetric::remaining;
    reading.state = state;
    reading.sampledAt = sampledAt;
    reading.rate = 1;
    reading.extrapolate = moving;
    reading.capabilities = {SharedTimerAction::start, SharedTimerAction::stop, SharedTimerAction::reset};
    if (moving)
        reading.capabilities.insert(SharedTimerAction::adjust);
    reading.available = true;
    // Only a countdown that may not overrun gets a floor of zero; other timers get no minimum
    // here.
    if (!countsUp && !definition->allowsOverrun)
        reading.minimumSeconds = 0.0;
    return reading;
}

} // namespace veltrane
