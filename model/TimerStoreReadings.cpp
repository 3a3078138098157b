// What the store does with each callback of a source connection, and how failed sources are
// restarted.

#include "model/TimerStore.h"

#include "BuildSettings.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

bool isRestartable(const std::optional<SharedTimerError> &error)
{
    if (!error)
        return true;
    switch (error->code()) {
    case SharedTimerError::authentication:
    case SharedTimerError::unsupported:
    case SharedTimerError::storage:
    case SharedTimerError::permission:
        return false;
    case SharedTimerError::address:
    case SharedTimerError::response:
    case SharedTimerError::connection:
    case SharedTimerError::rateLimited:
    case SharedTimerError::stale:
        break;
    }
    return true;
}

// A browser link is shown only when it leads to the source itself or to Stagetimer's own site.
bool isAcceptableBrowserURL(const URL &url, const URL &endpoint)
{
    const URLParts &parts = url.parts();
    if (parts.user || parts.password || parts.fragment)
        return false;
    if (parts.scheme == u"https"_s && parts.host == QString::fromUtf8(build::stagetimerDisplayName)
        && (!parts.port || *parts.port == 443))
        return true;
    return parts.scheme == endpoint.scheme() && parts.host == endpoint.host() && parts.port == endpoint.port();
}

} // namespace

bool TimerStore::tokenIsCurrent(const QUuid &sourceID, const QUuid &token) const
{
    const auto current = m_tokens.constFind(sourceID);
    return current != m_tokens.cend() && *current == token;
}

void TimerStore::receiveReadings(
    const SharedTimerSource &source, const QUuid &token, const QList<SharedTimerReading> &readings)
{
    if (!m_active || !tokenIsCurrent(source.id, token))
        return;
    ChangeScope scope(*this);

    QList<SharedTimerReading> kept;
    // Every reading here is the source's own, so their timer ids tell them apart.
    QSet<QString> keptTimerIDs;
    for (const SharedTimerReading &reading : readings) {
        if (kept.size() >= readingsPerSourceLimit)
            break;
        if (reading.sourceID != source.id || !reading.isValid())
            continue;
        kept.append(reading);
        keptTimerIDs.insert(reading.timerID);
    }

    QList<SharedTimerReading> others;
    others.reserve(m_saved.readings.size());
    // Where each reading of the other sources came from: the next snapshots take them as they were.
    QList<qsizetype> from;
    from.reserve(m_saved.readings.size() + kept.size());
    for (qsizetype position = 0; position < m_saved.readings.size(); ++position) {
        const SharedTimerReading &reading = m_saved.readings.at(position);
        if (reading.sourceID != source.id) {
            others.append(reading);
            from.append(position);
            continue;
        }
        // Timers that vanished stay visible, unavailable, until the source lists them again;
        // another Mac that stops sharing a timer means it is gone.
        if (source.provider == SharedTimerProvider::sharedTimers || kept.size() >= readingsPerSourceLimit
            || keptTimerIDs.contains(reading.timerID))
            continue;
        SharedTimerReading carried = reading;
        carried.available = false;
        carried.capabilities.clear();
        kept.append(carried);
    }
    others.append(kept);
    from.resize(others.size(), -1);
    const QList<SharedTimerReading> before = std::exchange(m_saved.readings, std::move(others));
    noteReadingCopies(before, std::move(from));

    // Views hold copies of these to tell what changed: touched only when they change, so that a
    // push of a live source leaves them shared.
    if (m_connections.value(source.id, SourceConnection::stale) != SourceConnection::live)
        m_connections.insert(source.id, SourceConnection::live);
    if (m_errors.contains(source.id))
        m_errors.remove(source.id);
    m_contacts.insert(source.id, m_clock.now());
    m_attempts.insert(source.id, 0);
    markChanged();
    saveLibrary(SettingsSave::coalesced);
}

void TimerStore::receiveContact(const SharedTimerSource &source, const QUuid &token)
{
    if (!tokenIsCurrent(source.id, token))
        return;
    m_contacts.insert(source.id, m_clock.now());
}

void TimerStore::receiveBrowserURL(const SharedTimerSource &source, const QUuid &token, const URL &url)
{
    if (!tokenIsCurrent(source.id, token) || !isAcceptableBrowserURL(url, source.endpoint))
        return;
    ChangeScope scope(*this);
    m_browserURLs.insert(source.id, url);
    markChanged();
}

void TimerStore::receiveComputerName(const SharedTimerSource &source, const QUuid &token, const QString &name)
{
    if (!tokenIsCurrent(source.id, token))
        return;
    const auto current = m_computerNames.constFind(source.id);
    if (current != m_computerNames.cend() && *current == name)
        return;
    ChangeScope scope(*this);
    m_computerNames.insert(source.id, name);
    markChanged();
}

void TimerStore::receivePlanningCenterSelection(
    const SharedTimerSource &source, const QUuid &token, const PlanningCenterSelection &selection)
{
    if (!m_active || !tokenIsCurrent(source.id, token))
        return;
    if (!isValidSelection(selection) || selection.planMode != PlanningCenterPlanMode::automatic)
        return;
    QList<SharedTimerSource> sources = m_saved.sources;
    const auto stored = std::find_if(sources.begin(), sources.end(), [&](const SharedTimerSource &s) {
        return s.id == source.id && s.provider == SharedTimerProvider::planningCenter;
    });
    if (stored == sources.end() || !stored->planningCenter
        || stored->planningCenter->planMode != PlanningCenterPlanMode::automatic)
        return;
    PlanningCenterSelection &current = *stored->planningCenter;
    if (current.organizationID != selection.organizationID || current.serviceTypeID != selection.serviceTypeID
        || current.countdownMode != selection.countdownMode || current.serviceTimeMode != selection.serviceTimeMode)
        return;
    if (current.planID == selection.planID && current.planTimeID == selection.planTimeID)
        return;
    // The connection goes on with the plan it reported; only the stored choice follows it.
    current.planID = selection.planID;
    current.planTimeID = selection.planTimeID;
    replaceSources(std::move(sources));
}

void TimerStore::receiveFailure(
    const SharedTimerSource &source, const QUuid &token, const std::weak_ptr<TimerConnection> &connection)
{
    if (!tokenIsCurrent(source.id, token))
        return;
    std::optional<SharedTimerError> error;
    if (const std::shared_ptr<TimerConnection> failed = connection.lock())
        error = failed->lastError();
    handleConnectionFailure(source, error);
}

void TimerStore::handleConnectionFailure(const SharedTimerSource &source, std::optional<SharedTimerError> error)
{
    ChangeScope scope(*this);
    disconnect(source.id);
    m_connections.insert(source.id, SourceConnection::stale);
    m_errors.insert(
        source.id, error ? error->errorDescription() : SharedTimerError::description(SharedTimerError::connection));
    markChanged();

    // A restart cannot cure a refused key, a missing permission or a broken keychain.
    if (!isRestartable(error))
        return;
    const int attempts = m_attempts.value(source.id, 0);
    if (!m_active)
        return;
    if (source.provider != SharedTimerProvider::sharedTimers && attempts >= attemptLimit)
        return;
    const int next = std::min(attempts + 1, attemptLimit);
    m_attempts.insert(source.id, next);
    scheduleRetry(source, std::min(Duration(std::pow(2.0, next)), longestRestartDelay));
}

void TimerStore::scheduleRetry(const SharedTimerSource &source, Duration delay)
{
    m_retries.insert(source.id,
        SharedTask<void>::start(
            [store = QPointer<TimerStore>(this), clock = &m_clock, sourceID = source.id,
                token = m_tokens.value(source.id), delay](CancellationToken cancel) -> QCoro::Task<void> {
                try {
                    co_await clock->sleep(delay, cancel);
                } catch (const Cancelled &) {
                    co_return;
                }
                if (store)
                    store->retryConnection(sourceID, token);
            }));
}

void TimerStore::retryConnection(const QUuid &sourceID, const QUuid &token)
{
    // Reconnected, edited or removed meanwhile: that run owns the source now.
    if (!m_active || !tokenIsCurrent(sourceID, token))
        return;
    // The restart uses the source as it is saved now, and keeps counting attempts.
    if (const SharedTimerSource *source = findSource(sourceID))
        connect(SharedTimerSource(*source), false);
}

} // namespace veltrane
