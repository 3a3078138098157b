#pragma once

#include "model/SharedTimerReading.h"
#include "platform/Date.h"
#include "readers/ProPresenterTimerRecords.h"

#include <QByteArrayView>
#include <QList>
#include <QUuid>

#include <optional>

namespace veltrane {

// The most timers one ProPresenter answer may list.
inline constexpr qsizetype proPresenterTimerLimit = 128;

// The readings of one poll from the two answers' bodies, in the order of the values. Throws the
// decoding error of either body, and SharedTimerError(response) for more than 128 entries or a
// repeated uuid in either answer. Values that cannot be read and readings that fail isValid()
// are left out. Pure.
QList<SharedTimerReading> readProPresenterTimers(
    QByteArrayView definitions, QByteArrayView values, const QUuid &sourceID, Date sampledAt);

// The same from a catalogue decoded earlier (decodeProTimerDefinitions), so that a poll that
// reuses the catalogue does not decode it again. Throws as above, in the same order.
QList<SharedTimerReading> readProPresenterTimers(
    const QList<ProTimerDefinition> &definitions, QByteArrayView values, const QUuid &sourceID, Date sampledAt);

// One value's reading, or none when its uuid is not a UUID, it has no definition, or its time
// text does not read. Pure.
std::optional<SharedTimerReading> makeProPresenterReading(
    const ProTimerValue &value, const QList<ProTimerDefinition> &definitions, const QUuid &sourceID, Date sampledAt);

} // namespace veltrane
