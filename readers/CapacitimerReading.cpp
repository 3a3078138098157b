#include "readers/CapacitimerReading.h"
#include "readers/ReaderURL.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/JSONValueHelpers.h"

#include <cmath>

using namespace Qt::StringLiterals;

// Capacitimer pushes one JSON object per WebSocket message:
//   {"type": "timer-update" | "settings-update" | ..., "data": {...}}
// and answers "api/timer" with {"timeRemaining": seconds, "isRunning": bool, "isPaused": bool},
// "api/settings" with {"timerDirection": "countup" | ...} and "api/server/status" with
// {"wsPort": port}. Every other key is ignored.

namespace veltrane {

namespace {

constexpr qint64 defaultWebSocketPort = 3001;

bool readFlag(const QJsonObject &timer, const QString &key)
{
    const QJsonValue value = timer.value(key);
    if (!value.isBool())
        throw SharedTimerError(SharedTimerError::response);
    return value.toBool();
}

bool isTextEqual(const QJsonValue &value, QStringView text)
{
    return value.isString() && value.toString() == text;
}

// A finite integral number that a qint64 holds exactly; 2^63 itself does not fit.
std::optional<qint64> readWholeNumber(const QJsonValue &value)
{
    const std::optional<double> number = readJSONNumber(value);
    constexpr double bound = 9'223'372'036'854'775'808.0; // 2^63
    if (!number || std::trunc(*number) != *number || *number < -bound || *number >= bound)
        return std::nullopt;
    return qint64(*number);
}

} // namespace

SharedTimerReading readCapacitimerTimer(
    const QUuid &sourceID, Date sampledAt, const QJsonObject &settings, const QJsonObject &timer)
{
    const std::optional<double> seconds = readJSONNumber(timer.value(u"timeRemaining"_s));
    if (!seconds)
        throw SharedTimerError(SharedTimerError::response);
    const bool isRunning = readFlag(timer, u"isRunning"_s);
    const bool isPaused = readFlag(timer, u"isPaused"_s);
    const bool countsUp = isTextEqual(settings.value(u"timerDirection"_s), u"countup");

    SharedTimerReading reading;
    reading.sourceID = sourceID;
    reading.timerID = u"main"_s;
    reading.title = u"Timer"_s;
    reading.seconds = *seconds;
    reading.metric = countsUp ? SharedTimerMetric::elapsed : SharedTimerMetric::remaining;
    if (isPaused)
        reading.state = SharedTimerState::paused;
    else if (isRunning)
        // A count-up below zero is still just running; only a countdown runs over.
        reading.state = !countsUp && *seconds < 0 ? SharedTimerState::overtime : SharedTimerState::running;
    else
        reading.state = SharedTimerState::stopped;
    reading.sampledAt = sampledAt;
    reading.rate = 1.0;
    reading.extrapolate = isRunning && !isPaused;
    reading.capabilities
        = {SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::reset, SharedTimerAction::adjust};
    reading.available = true;
    return reading;
}

std::optional<CapacitimerUpdate> applyCapacitimerMessage(QByteArrayView message, CapacitimerState &state)
{
    if (message.size() > capacitimerMessageLimit)
        throw SharedTimerError(SharedTimerError::response);
    const QJsonValue value = json::parse(message);
    if (!value.isObject())
        throw SharedTimerError(SharedTimerError::response);
    const QJsonObject object = value.toObject();

    const QJsonValue data = object.value(u"data"_s);
    if (!data.isObject())
        return std::nullopt;
    const QJsonValue type = object.value(u"type"_s);
    // Whole objects replace the old ones: the server always sends the complete timer or settings.
    if (isTextEqual(type, u"timer-update")) {
        state.timer = data.toObject();
        return CapacitimerUpdate::timer;
    }
    if (isTextEqual(type, u"settings-update")) {
        state.settings = data.toObject();
        return CapacitimerUpdate::settings;
    }
    return CapacitimerUpdate::other;
}

qint64 capacitimerWebSocketPort(std::optional<int> sourcePort, const std::optional<QJsonValue> &serverStatus)
{
    if (sourcePort)
        return *sourcePort;
    if (serverStatus && serverStatus->isObject()) {
        if (const std::optional<qint64> port = readWholeNumber(serverStatus->toObject().value(u"wsPort"_s)))
            return *port;
    }
    return defaultWebSocketPort;
}

QUrl capacitimerSocketURL(const URL &endpoint, qint64 port)
{
    return webSocketURL(endpoint, port, u"/"_s);
}

} // namespace veltrane
