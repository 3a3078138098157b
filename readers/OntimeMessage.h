#pragma once

#include "model/SharedTimerReading.h"
#include "model/SharedTimerState.h"
#include "platform/Date.h"
#include "readers/OntimeTimerState.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

// The largest Ontime message read; a larger one fails with SharedTimerError(response).
inline constexpr qsizetype ontimeMessageLimit = 1'000'000;

// Applies one Ontime WebSocket message (UTF-8 JSON {"type" or "tag": kind, "payload": object})
// to `state`. Whole-state kinds ("ontime", "poll", "runtime-data") merge the payload's keys into
// the runtime; a kind "ontime-<part>" replaces the runtime's <part> with the payload. Returns
// nullopt for every other kind and for a payload that is not an object (except
// "ontime-eventNext", whose missing payload clears the next event); otherwise the readings of the
// whole merged state, possibly none. Throws SharedTimerError(response) for a message over
// 1,000,000 bytes or one that is not an object, and json::DecodingError for one that is not JSON.
// A throw leaves `state` unchanged. Pure apart from `state`.
std::optional<QList<SharedTimerReading>> applyOntimeMessage(
    QByteArrayView message, const QUuid &sourceID, Date now, OntimeTimerState &state);

// The readings of a merged runtime: the current event's timer ("current") when the runtime holds
// a timer, then "aux1".."aux3" for each auxiliary timer it holds; invalid readings left out.
QList<SharedTimerReading> ontimeReadings(const QJsonObject &runtime, const QUuid &sourceID, Date now);

// Ontime's playback word as a state. "play", "roll" and "start" are running; `seconds` is given
// only for countdowns: a running countdown below zero is overtime. `phase` is the timer's phase
// word: "roll" while it is "pending" (the event has not started yet) is unknown.
SharedTimerState ontimePlaybackState(
    const std::optional<QString> &playback, std::optional<double> seconds, const std::optional<QString> &phase);

} // namespace veltrane
