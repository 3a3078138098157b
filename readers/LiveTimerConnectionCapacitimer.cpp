// The Capacitimer steps of LiveTimerConnection: settings and timer over HTTP before the socket
// opens, pushed updates on it, and the timer poll of the health loop.
#include "readers/LiveTimerConnection.h"

#include "model/SharedTimerError.h"
#include "model/TimerHTTP.h"
#include "readers/CapacitimerReading.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// Anything but a JSON object, such as an array or a bare number, throws here, so callers can store
// the result unchecked. The client is taken as a shared pointer by value and so outlives the wait,
// even when the connection does not.
QCoro::Task<QJsonObject> requestObject(std::shared_ptr<TimerHTTP> http, URL url, CancellationToken token)
{
    const QJsonValue answer = co_await http->requestJSON(url, std::nullopt, true, token);
    if (!answer.isObject())
        throw SharedTimerError(SharedTimerError::response);
    co_return answer.toObject();
}

} // namespace

// The counter goes up with each replaced timer. pollCapacitimerTimer compares it to learn whether
// the timer changed during its request, so a new timer must not be stored without counting it.
void LiveTimerConnection::replaceCapacitimerTimer(QJsonObject timer)
{
    m_capacitimer.timer = std::move(timer);
    ++m_capacitimerTimerUpdates;
}

void LiveTimerConnection::reportCapacitimerTimer()
{
    if (onReadings)
        onReadings({readCapacitimerTimer(m_source.id, m_clock.now(), m_capacitimer.settings, m_capacitimer.timer)});
}

// The connection is locked only in short blocks between the awaits, so a pending request does not
// keep it alive. None means the run has ended quietly, while a failed settings or timer request
// throws to the caller.
QCoro::Task<std::optional<QUrl>> LiveTimerConnection::prepareCapacitimer(
    Weak weak, quint64 generation, CancellationToken token)
{
    std::shared_ptr<TimerHTTP> http;
    URL settingsURL;
    URL timerURL;
    URL statusURL;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return std::nullopt;
        http = self->m_http;
        settingsURL = self->apiURL(u"api/settings"_s);
        timerURL = self->apiURL(u"api/timer"_s);
        statusURL = self->apiURL(u"api/server/status"_s);
    }
    QJsonObject settings = co_await requestObject(http, settingsURL, token);
    QJsonObject timer = co_await requestObject(http, timerURL, token);
    {
        const Self self = weak.lock();
        if (!self)
            co_return std::nullopt;
        self->m_capacitimer.settings = std::move(settings);
        self->replaceCapacitimerTimer(std::move(timer));
        if (!self->isCurrent(generation, token))
            co_return std::nullopt;
        // The first reading comes before the socket exists.
        self->reportCapacitimerTimer();
        // The callback has just run inside the report and may have ended the run, so this is asked
        // again before another request goes out.
        if (!self->isCurrent(generation, token))
            co_return std::nullopt;
    }
    // The status only tells the WebSocket port; without it the usual port is tried.
    std::optional<QJsonValue> status;
    // The catch swallows every failure, a cancellation included, so the check after it decides
    // whether the run goes on.
    try {
        status = co_await http->requestJSON(statusURL, std::nullopt, true, token);
    } catch (...) {
    }
    const Self self = weak.lock();
    if (!self || !self->isCurrent(generation, token))
        co_return std::nullopt;
    const qint64 port = capacitimerWebSocketPort(self->m_source.webSocketPort, status);
    co_return capacitimerSocketURL(self->m_source.endpoint, port);
}

// The message is applied to the stored state in place, and no update means there is nothing to
// report. A settings change is reported too, because a reading is built from settings and timer
// together, but only a timer change is counted.
void LiveTimerConnection::handleCapacitimerMessage(const QByteArray &message)
{
    const std::optional<CapacitimerUpdate> update = applyCapacitimerMessage(message, m_capacitimer);
    if (!update)
        return;
    if (*update == CapacitimerUpdate::timer)
        ++m_capacitimerTimerUpdates;
    reportCapacitimerTimer();
}

QCoro::Task<void> LiveTimerConnection::pollCapacitimerTimer(Weak weak, quint64 generation, CancellationToken token)
{
    std::shared_ptr<TimerHTTP> http;
    URL timerURL;
    quint64 updatesBefore = 0;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        http = self->m_http;
        timerURL = self->apiURL(u"api/timer"_s);
        // Noted before the request starts. If it is 7 here and a push makes it 8 during the wait,
        // the two differ and the polled answer is dropped.
        updatesBefore = self->m_capacitimerTimerUpdates;
    }
    QJsonObject timer = co_await requestObject(http, timerURL, token);
    const Self self = weak.lock();
    if (!self || !self->isCurrent(generation, token))
        co_return;
    // A push that came while the request was under way is newer than this answer.
    if (self->m_capacitimerTimerUpdates != updatesBefore)
        co_return;
    self->replaceCapacitimerTimer(std::move(timer));
    self->reportCapacitimerTimer();
}

} // namespace veltrane
