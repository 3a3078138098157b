#pragma once

#include "model/SharedTimerReading.h"
#include "platform/Date.h"
#include "platform/URL.h"
#include "readers/CapacitimerState.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace veltrane {

// The one timer of a Capacitimer server ("main"). Throws SharedTimerError(response) when the
// timer lacks a finite number "timeRemaining" or a Boolean "isRunning" or "isPaused". Pure.
SharedTimerReading readCapacitimerTimer(
    const QUuid &sourceID, Date sampledAt, const QJsonObject &settings, const QJsonObject &timer);

// The largest pushed message read.
inline constexpr qsizetype capacitimerMessageLimit = 1'000'000;

enum class CapacitimerUpdate { timer, settings, other };

// Applies one pushed message {"type": text, "data": object} to `state`: "timer-update" replaces
// the timer, "settings-update" the settings, any other type changes nothing. Returns none when
// the message has no object "data" (nothing changed, nothing to report). Throws
// SharedTimerError(response) for a message over 1,000,000 bytes or one that is not a JSON
// object, json::DecodingError for one that is not JSON; a throw leaves `state` unchanged.
std::optional<CapacitimerUpdate> applyCapacitimerMessage(QByteArrayView message, CapacitimerState &state);

// The WebSocket port: the source's own when it has one, else the server status's "wsPort" when
// that is a whole number (a JSON number, not a Boolean, integral and within qint64), else 3001.
// Not range-checked: capacitimerSocketURL refuses a port outside 1 to 65535.
qint64 capacitimerWebSocketPort(std::optional<int> sourcePort, const std::optional<QJsonValue> &serverStatus);

// ws (wss for an https endpoint) on the endpoint's host and `port`, path "/", no query. Throws
// SharedTimerError(address) for a port outside 1 to 65535 or when no address can be formed.
QUrl capacitimerSocketURL(const URL &endpoint, qint64 port);

} // namespace veltrane
