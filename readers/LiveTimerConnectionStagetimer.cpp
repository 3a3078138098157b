// The Stagetimer steps of LiveTimerConnection: the room's HTTP API, the socket.io stream and the
// status refresh. The room's key travels as the bearer token and inside the login packet only.
#include "readers/LiveTimerConnection.h"

#include "model/SharedTimerError.h"
#include "model/TimerHTTP.h"
#include "platform/UTF8.h"
#include "readers/LiveTimerConnectionWebSocket.h"
#include "readers/StagetimerProtocol.h"
#include "readers/StagetimerReading.h"

using namespace Qt::StringLiterals;

namespace veltrane {

// One call of the room's API, with the room's key as the bearer token.
QCoro::Task<QJsonValue> LiveTimerConnection::requestStagetimer(Weak weak, QString path, bool wait,
    CancellationToken token)
{
    // Address, key and client are copied out under a short lock, so the request runs without
    // holding the connection.
    URL url;
    std::optional<QString> key;
    std::shared_ptr<TimerHTTP> http;
    {
        const Self self = lockOrCancel(weak);
        url = self->apiURL(path);
        key = self->m_key;
        http = self->m_http;
    }
    co_return co_await http->requestJSON(url, key, wait, token);
}

// The time is noted only after the list has been read and stored, so a failed load does not put
// off the next reload in handleStagetimerMessage. It is taken from uptime because it only serves
// to measure an interval.
QCoro::Task<void> LiveTimerConnection::loadStagetimerCatalog(Weak weak, CancellationToken token)
{
    QList<QJsonObject> timers = stagetimerCatalog(co_await requestStagetimer(weak, u"get_all_timers"_s, true, token));
    const Self self = lockOrCancel(weak);
    self->m_stagetimer.timers = std::move(timers);
    self->m_lastCatalog = self->m_clock.uptime();
}

QCoro::Task<void> LiveTimerConnection::loadStagetimerStatus(Weak weak, bool wait, CancellationToken token)
{
    QJsonObject status = stagetimerStatus(co_await requestStagetimer(weak, u"get_status"_s, wait, token));
    const Self self = lockOrCancel(weak);
    // A pushed event can store a newer status while this request is under way. The older answer
    // then throws before anything is stored, so playback does not jump back.
    if (isOlderStagetimerStatus(status, self->m_stagetimer.playback))
        throw SharedTimerError(SharedTimerError::stale);
    self->m_stagetimer.playback = std::move(status);
    // Two clocks are noted: now() goes with the playback data as the moment it was sampled,
    // uptime() measures the status's age for refreshStagetimerStatus.
    self->m_stagetimer.playbackSampledAt = self->m_clock.now();
    self->m_lastStageStatus = self->m_clock.uptime();
}

void LiveTimerConnection::reportStagetimerTimers()
{
    if (onReadings)
        onReadings(readStagetimerTimers(m_source, m_clock.now(), m_stagetimer));
}

// Timer list and status are both loaded before the first report, so that report already has the
// two together. A failure of either throws and no socket address is given, while a run that is no
// longer current gives none quietly.
QCoro::Task<std::optional<QUrl>> LiveTimerConnection::prepareStagetimer(
    Weak weak, quint64 generation, CancellationToken token)
{
    co_await loadStagetimerCatalog(weak, token);
    co_await loadStagetimerStatus(weak, true, token);
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return std::nullopt;
        self->reportStagetimerTimers();
        if (!self->isCurrent(generation, token))
            co_return std::nullopt;
    }
    // The controller link is a convenience: without it the room is still read.
    std::optional<URL> link;
    try {
        link = stagetimerBrowserLink(co_await requestStagetimer(weak, u"get_output_links"_s, true, token));
    } catch (...) {
    }
    // The catch above also takes a cancellation, so the run has to be checked again before the
    // link is reported.
    const Self self = weak.lock();
    if (!self || !self->isCurrent(generation, token))
        co_return std::nullopt;
    if (link && self->onBrowserURL) {
        self->onBrowserURL(*link);
        if (!self->isCurrent(generation, token))
            co_return std::nullopt;
    }
    co_return stagetimerSocketURL(self->m_source.endpoint);
}

// Open and ping packets are answered on the socket and go no further, and ignored ones end here
// too. Only events reach the stored state. The socket comes as a shared pointer, so it lives
// through the whole step.
QCoro::Task<void> LiveTimerConnection::handleStagetimerMessage(Weak weak, quint64 generation,
    CancellationToken token, std::shared_ptr<LiveTimerConnectionWebSocket> socket, QByteArray message)
{
    const std::optional<QString> text = decodeUTF8(message);
    if (!text)
        throw SharedTimerError(SharedTimerError::response);
    bool reload = false;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        // The open packet must be answered with the login, which carries the room and its key. A
        // refused login comes back as connectError and is thrown as an authentication error,
        // unlike a closed stream, which is a connection error.
        switch (classifyStagetimerPacket(*text)) {
        case StagetimerPacket::open:
            socket->sendText(stagetimerLoginPacket(self->m_source.roomID, self->m_key.value_or(QString())));
            co_return;
        case StagetimerPacket::ping:
            socket->sendText(stagetimerPongPacket(*text));
            co_return;
        case StagetimerPacket::connectError:
            throw SharedTimerError(SharedTimerError::authentication);
        case StagetimerPacket::closed:
            throw SharedTimerError(SharedTimerError::connection);
        case StagetimerPacket::ignored:
            co_return;
        case StagetimerPacket::event:
            break;
        }
        const StagetimerEvent event = parseStagetimerEvent(*text);
        switch (applyStagetimerEvent(event, self->m_stagetimer, self->m_clock.now())) {
        case StagetimerEventOutcome::staleDropped:
            co_return;
        case StagetimerEventOutcome::statusStored:
            // A pushed status counts like a loaded one, so it puts off the next status request of
            // refreshStagetimerStatus.
            self->m_lastStageStatus = self->m_clock.uptime();
            break;
        case StagetimerEventOutcome::timersChanged:
            // A room that signals every edit would otherwise have its list reloaded each time.
            reload = !self->m_lastCatalog || self->m_clock.uptime() - *self->m_lastCatalog > catalogReloadInterval;
            break;
        case StagetimerEventOutcome::other:
            break;
        }
    }
    // Loaded outside the block above, so the connection is not held during the request. When the
    // list was loaded too recently, the report below still goes out with the list already stored.
    if (reload)
        co_await loadStagetimerCatalog(weak, token);
    const Self self = weak.lock();
    if (self && self->isCurrent(generation, token))
        self->reportStagetimerTimers();
}

// Asks for the status only when none has been stored for statusRefreshInterval, so a room that
// keeps pushing its status causes no extra requests. A failed or stale answer throws to the
// caller.
QCoro::Task<void> LiveTimerConnection::refreshStagetimerStatus(Weak weak, quint64 generation, CancellationToken token)
{
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        // With no status time noted yet the request is made at once. An age exactly equal to the
        // interval also leads to a request.
        if (self->m_lastStageStatus && self->m_clock.uptime() - *self->m_lastStageStatus < statusRefreshInterval)
            co_return;
    }
    co_await loadStagetimerStatus(weak, true, token);
    const Self self = weak.lock();
    if (self && self->isCurrent(generation, token))
        self->reportStagetimerTimers();
}

} // namespace veltrane
