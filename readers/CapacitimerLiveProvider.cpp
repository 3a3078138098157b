/*
 * Keeps one timer's settings and state in m_state, fed by HTTP answers and pushed messages, and
 * reports readings built from it. open fetches both objects, reports, then works out the socket
 * address; step applies a push, and refresh polls the timer. The two fetching coroutines are
 * static and hold the provider weakly, locking it again after their requests and stopping if it
 * has gone.
 */
#include "readers/CapacitimerLiveProvider.h"

#include "model/SharedTimerError.h"
#include "model/TimerHTTP.h"
#include "readers/CapacitimerReading.h"

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

QCoro::Task<QJsonObject> requestObject(std::shared_ptr<TimerHTTP> http, URL url, CancellationToken token)
{
    const QJsonValue answer = co_await http->requestJSON(url, std::nullopt, true, token);
    if (!answer.isObject())
        throw SharedTimerError(SharedTimerError::response);
    co_return answer.toObject();
}

} // namespace

CapacitimerLiveProvider::CapacitimerLiveProvider(
    SharedTimerSource source, std::shared_ptr<TimerHTTP> http, Clock &clock)
    : LiveTimerProvider(std::move(source), clock)
    , m_http(std::move(http))
{
}

QCoro::Task<std::optional<LiveTimerStreamAddress>> CapacitimerLiveProvider::open(LiveTimerRun run)
{
    // weak_from_this is empty unless a shared_ptr owns the provider, and prepare then ends with
    // nullopt.
    return prepare(weak_from_this(), std::move(run));
}

QCoro::Task<void> CapacitimerLiveProvider::refresh(LiveTimerRun run)
{
    return pollTimer(weak_from_this(), std::move(run));
}

void CapacitimerLiveProvider::replaceTimer(QJsonObject timer)
{
    m_state.timer = std::move(timer);
    ++m_timerUpdates;
}

SharedTimerReading CapacitimerLiveProvider::reading() const
{
    return readCapacitimerTimer(source().id, clock().now(), m_state.settings, m_state.timer);
}

QCoro::Task<std::optional<LiveTimerStreamAddress>> CapacitimerLiveProvider::prepare(Weak weak, LiveTimerRun run)
{
    std::shared_ptr<TimerHTTP> http;
    URL settingsURL;
    URL timerURL;
    URL statusURL;
    {
        // This strong pointer ends with the block, before the first co_await, so a request under
        // way does not keep the provider alive.
        const Self self = weak.lock();
        if (!self || !run.isCurrent())
            co_return std::nullopt;
        http = self->m_http;
        settingsURL = self->apiURL(u"api/settings"_s);
        timerURL = self->apiURL(u"api/timer"_s);
        statusURL = self->apiURL(u"api/server/status"_s);
    }
    // Nothing is stored until both answers are in, so a failure of either leaves m_state as it
    // was.
    QJsonObject settings = co_await requestObject(http, settingsURL, run.token());
    QJsonObject timer = co_await requestObject(http, timerURL, run.token());
    {
        const Self self = weak.lock();
        if (!self)
            co_return std::nullopt;
        self->m_state.settings = std::move(settings);
        self->replaceTimer(std::move(timer));
        // A run that is no longer current still leaves its fetched state behind; only its report
        // is dropped.
        if (!run.isCurrent())
            co_return std::nullopt;
        run.report({self->reading()});
        if (!run.isCurrent())
            co_return std::nullopt;
    }
    // The status only tells the WebSocket port; without it the usual port is tried.
    std::optional<QJsonValue> status;
    // A cancelled request is swallowed here too, which is why the run is checked again below.
    try {
        status = co_await http->requestJSON(statusURL, std::nullopt, true, run.token());
    } catch (...) {
    }
    const Self self = weak.lock();
    if (!self || !run.isCurrent())
        co_return std::nullopt;
    // The source's own port comes first, then the status's wsPort, then 3001.
    const qint64 port = capacitimerWebSocketPort(self->source().webSocketPort, status);
    co_return capacitimerSocketURL(self->source().endpoint, port);
}

// Does not await, so it is done with the provider before it returns.
QCoro::Task<void> CapacitimerLiveProvider::step(LiveTimerRun run, QByteArray message)
{
    const std::optional<CapacitimerUpdate> update = applyCapacitimerMessage(message, m_state);
    if (!update)
        co_return;
    // applyCapacitimerMessage has already stored the new timer, so only the count is left to
    // raise. A settings push leaves the count alone, and the answer of a poll under way is still
    // taken.
    if (*update == CapacitimerUpdate::timer)
        ++m_timerUpdates;
    run.report({reading()});
}

QCoro::Task<void> CapacitimerLiveProvider::pollTimer(Weak weak, LiveTimerRun run)
{
    std::shared_ptr<TimerHTTP> http;
    URL timerURL;
    quint64 updatesBefore = 0;
    {
        const Self self = weak.lock();
        if (!self || !run.isCurrent())
            co_return;
        http = self->m_http;
        timerURL = self->apiURL(u"api/timer"_s);
        // If this reads 4 and a push makes it 5 during the request, the older answer is dropped
        // below.
        updatesBefore = self->m_timerUpdates;
    }
    QJsonObject timer = co_await requestObject(http, timerURL, run.token());
    const Self self = weak.lock();
    if (!self || !run.isCurrent())
        co_return;
    // A push that came while the request was under way is newer than this answer.
    if (self->m_timerUpdates != updatesBefore)
        co_return;
    self->replaceTimer(std::move(timer));
    run.report({self->reading()});
}

} // namespace veltrane
