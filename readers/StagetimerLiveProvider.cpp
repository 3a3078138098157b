/*
 * Reads a Stagetimer room over HTTP first and then follows it through socket messages. prepare()
 * loads the key, the timer list and the status, reports once and returns the socket address;
 * handleMessage() answers the protocol's packets and applies events to m_state; refreshStatus()
 * asks for the status again when the last one has grown old. All three build their readings from
 * the same m_state. Before they report, they check that the provider still exists and that the run
 * is still the current one.
 */
#include "readers/StagetimerLiveProvider.h"

#include "BuildSettings.h"
#include "model/SharedTimerError.h"
#include "model/TimerHTTP.h"
#include "model/TimerSecretStoring.h"
#include "platform/UTF8.h"
#include "readers/LiveTimerConnection.h"
#include "readers/StagetimerProtocol.h"
#include "readers/StagetimerReading.h"

using namespace Qt::StringLiterals;

namespace veltrane {

StagetimerLiveProvider::StagetimerLiveProvider(
    SharedTimerSource source, TimerSecretStoring *secrets, std::shared_ptr<TimerHTTP> http, Clock &clock)
    : LiveTimerProvider(std::move(source), clock)
    , m_secrets(secrets)
    , m_http(std::move(http))
{
}

bool StagetimerLiveProvider::needsLocalNetworkGuard() const
{
    // Only the cloud host is exempt; a server at another host goes through the guard.
    return source().endpoint.host() != QString::fromUtf8(build::stagetimerCloudHost);
}

URL StagetimerLiveProvider::apiURL(const QString &path, const QList<std::pair<QString, QString>> &extraItems) const
{
    // The room goes first into every address built here; extra items are added after it.
    QList<std::pair<QString, QString>> items {{u"room_id"_s, source().roomID}};
    items.append(extraItems);
    return LiveTimerProvider::apiURL(path, items);
}

QList<SharedTimerReading> StagetimerLiveProvider::readings() const
{
    return readStagetimerTimers(source(), clock().now(), m_state);
}

QCoro::Task<std::optional<LiveTimerStreamAddress>> StagetimerLiveProvider::open(LiveTimerRun run)
{
    // Like step() and refresh(), this hands a weak pointer to a static coroutine, so a waiting
    // request does not keep the provider alive.
    return prepare(weak_from_this(), std::move(run));
}

QCoro::Task<void> StagetimerLiveProvider::step(LiveTimerRun run, QByteArray message)
{
    return handleMessage(weak_from_this(), std::move(run), std::move(message));
}

QCoro::Task<void> StagetimerLiveProvider::refresh(LiveTimerRun run)
{
    return refreshStatus(weak_from_this(), std::move(run));
}

// One call of the room's API, with the room's key as the bearer token.
QCoro::Task<QJsonValue> StagetimerLiveProvider::request(Weak weak, QString path, bool wait, CancellationToken token)
{
    URL url;
    std::optional<QString> key;
    std::shared_ptr<TimerHTTP> http;
    {
        // The strong reference ends with this block. Address, key and client are copies, so the
        // request can finish after the provider is gone.
        const Self self = lockOrCancel(weak);
        url = self->apiURL(path);
        key = self->m_key;
        http = self->m_http;
    }
    co_return co_await http->requestJSON(url, key, wait, token);
}

QCoro::Task<void> StagetimerLiveProvider::loadCatalog(Weak weak, CancellationToken token)
{
    // Requested and parsed before the provider is locked: a failure here leaves the old timers and
    // their load time untouched.
    QList<QJsonObject> timers = stagetimerCatalog(co_await request(weak, u"get_all_timers"_s, true, token));
    const Self self = lockOrCancel(weak);
    self->m_state.timers = std::move(timers);
    self->m_lastCatalog = self->clock().uptime();
}

QCoro::Task<void> StagetimerLiveProvider::loadStatus(Weak weak, bool wait, CancellationToken token)
{
    QJsonObject status = stagetimerStatus(co_await request(weak, u"get_status"_s, wait, token));
    const Self self = lockOrCancel(weak);
    // A socket event may have stored a newer status while this request was under way. The older
    // answer is refused before anything is overwritten.
    if (isOlderStagetimerStatus(status, self->m_state.playback))
        throw SharedTimerError(SharedTimerError::stale);
    self->m_state.playback = std::move(status);
    // Two clocks on purpose: the wall-clock time dates the playback for the readings, while uptime
    // measures the age of the status and is not moved by a change of the wall clock.
    self->m_state.playbackSampledAt = self->clock().now();
    self->m_lastStatus = self->clock().uptime();
}

QCoro::Task<std::optional<LiveTimerStreamAddress>> StagetimerLiveProvider::prepare(Weak weak, LiveTimerRun run)
{
    // Loaded anew for every run: the key goes with the endpoint and room it was saved for.
    TimerSecretStoring *secrets = nullptr;
    SharedTimerSource source;
    {
        const Self self = weak.lock();
        if (!self || !run.isCurrent())
            co_return std::nullopt;
        // Cleared before the load, so that a failure below cannot leave the key of an earlier run
        // in use.
        self->m_key.reset();
        secrets = self->m_secrets;
        source = self->source();
    }
    if (!secrets)
        throw SharedTimerError(SharedTimerError::authentication);
    // The store outlives every connection (the application model owns both).
    std::optional<QString> key = co_await secrets->load(std::move(source));
    {
        const Self self = weak.lock();
        if (!self || !run.isCurrent())
            co_return std::nullopt;
        self->m_key = std::move(key);
        // Without a key and a room Stagetimer refuses the login, so nothing is requested at all.
        if (!self->m_key || self->m_key->isEmpty() || self->source().roomID.isEmpty())
            throw SharedTimerError(SharedTimerError::authentication);
    }
    // Both have to succeed. An error in either leaves the coroutine before a report is made or a
    // socket address returned.
    co_await loadCatalog(weak, run.token());
    co_await loadStatus(weak, true, run.token());
    {
        const Self self = weak.lock();
        if (!self || !run.isCurrent())
            co_return std::nullopt;
        // The first readings go out before the link is asked for, so they do not wait for it.
        // Reporting may end the run, hence the check that follows.
        run.report(self->readings());
        if (!run.isCurrent())
            co_return std::nullopt;
    }
    // The controller link is a convenience: without it the room is still read.
    std::optional<URL> link;
    try {
        link = stagetimerBrowserLink(co_await request(weak, u"get_output_links"_s, true, run.token()));
    } catch (...) {
    }
    // A cancellation was swallowed above along with the other errors, so this check is what ends a
    // run stopped in the meantime.
    const Self self = weak.lock();
    if (!self || !run.isCurrent())
        co_return std::nullopt;
    if (link) {
        run.reportBrowserURL(*link);
        if (!run.isCurrent())
            co_return std::nullopt;
    }
    co_return stagetimerSocketURL(self->source().endpoint);
}

QCoro::Task<void> StagetimerLiveProvider::handleMessage(Weak weak, LiveTimerRun run, QByteArray message)
{
    const std::optional<QString> text = decodeUTF8(message);
    if (!text)
        throw SharedTimerError(SharedTimerError::response);
    bool reload = false;
    {
        // The strong reference covers only the work done without awaiting and is released before a
        // reload begins.
        const Self self = weak.lock();
        if (!self || !run.isCurrent())
            co_return;
        switch (classifyStagetimerPacket(*text)) {
        case StagetimerPacket::open:
            // The login answers the server's open packet, so it is sent here and not in prepare().
            // prepare() does not return an address without a key, so the empty fallback only
            // spares a throwing access.
            run.sendText(stagetimerLoginPacket(self->source().roomID, self->m_key.value_or(QString())));
            co_return;
        case StagetimerPacket::ping:
            run.sendText(stagetimerPongPacket(*text));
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
        // The event changes m_state first, and the outcome tells what is left to do. A stale one
        // ends here; the others lead to the report below, with a reload before it when the list is
        // due.
        switch (applyStagetimerEvent(event, self->m_state, self->clock().now())) {
        case StagetimerEventOutcome::staleDropped:
            co_return;
        case StagetimerEventOutcome::statusStored:
            // Counts as a fresh status, so refreshStatus() holds back its own request for a full
            // interval.
            self->m_lastStatus = self->clock().uptime();
            break;
        case StagetimerEventOutcome::timersChanged:
            // A room that signals every edit would otherwise have its list reloaded each time.
            reload = !self->m_lastCatalog
                || self->clock().uptime() - *self->m_lastCatalog > LiveTimerConnection::catalogReloadInterval;
            break;
        case StagetimerEventOutcome::other:
            break;
        }
    }
    // When the reload is skipped, the report below still goes out, built from the timers already
    // held.
    if (reload)
        co_await loadCatalog(weak, run.token());
    const Self self = weak.lock();
    if (self && run.isCurrent())
        run.report(self->readings());
}

QCoro::Task<void> StagetimerLiveProvider::refreshStatus(Weak weak, LiveTimerRun run)
{
    {
        const Self self = weak.lock();
        if (!self || !run.isCurrent())
            co_return;
        // Having no status yet counts as due, and so does one whose age equals the interval.
        if (self->m_lastStatus
            && self->clock().uptime() - *self->m_lastStatus < LiveTimerConnection::statusRefreshInterval)
            co_return;
    }
    // If a newer status arrives during this request, the `stale` error of loadStatus() passes on
    // to the caller and nothing is reported here.
    co_await loadStatus(weak, true, run.token());
    const Self self = weak.lock();
    if (self && run.isCurrent())
        run.report(self->readings());
}

} // namespace veltrane
