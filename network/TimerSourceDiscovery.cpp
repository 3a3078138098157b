#include "network/TimerSourceDiscovery.h"

#include "network/PortText.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"

#include <algorithm>

namespace veltrane {

TimerSourceDiscovery::TimerSourceDiscovery(SettingsStore &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    if (const std::optional<qint64> port = defaults.integer(proPresenterPortKey); port && *port >= 1 && *port <= 65535)
        m_proPresenterPort = int(*port);
}

void TimerSourceDiscovery::start(const QList<SharedTimerSource> &, std::optional<int>)
{
    m_hasSearched = true;
    publish({}, false, true);
}

void TimerSourceDiscovery::stop()
{
    if (!m_searching)
        return;
    m_searching = false;
    Q_EMIT changed();
}

void TimerSourceDiscovery::refreshIfNeeded(const QList<SharedTimerSource> &sources, std::optional<int> stagePort)
{
    if (m_searching || m_hasSearched)
        return;
    start(sources, stagePort);
}

void TimerSourceDiscovery::setProPresenterPort(
    const QString &text, const QList<SharedTimerSource> &sources, std::optional<int> stagePort)
{
    if (!isValidPortText(text))
        return;
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) {
        m_proPresenterPort.reset();
        m_defaults.remove(proPresenterPortKey);
    } else {
        m_proPresenterPort = int(*parseDigits(trimmed, 1, 65535));
        m_defaults.setInteger(proPresenterPortKey, *m_proPresenterPort);
    }
    start(sources, stagePort);
}

QList<TimerSourceMatch> TimerSourceDiscovery::listNewMatches(const QList<SharedTimerSource> &sources) const
{
    QList<TimerSourceMatch> result;
    for (const TimerSourceMatch &match : m_matches) {
        const bool saved = std::any_of(sources.begin(), sources.end(), [&match](const SharedTimerSource &source) {
            return source.provider == match.provider && source.endpoint == match.endpoint;
        });
        if (!saved)
            result.append(match);
    }
    return result;
}

QList<TimerSourceMatch> TimerSourceDiscovery::listAddedProPresenterMatches(
    const QList<SharedTimerSource> &sources) const
{
    QList<TimerSourceMatch> result;
    for (const TimerSourceMatch &match : m_matches) {
        if (match.provider != SharedTimerProvider::proPresenter)
            continue;
        const bool saved = std::any_of(sources.begin(), sources.end(), [&match](const SharedTimerSource &source) {
            return source.provider == SharedTimerProvider::proPresenter && source.endpoint == match.endpoint;
        });
        if (saved)
            result.append(match);
    }
    return result;
}

void TimerSourceDiscovery::publish(QList<TimerSourceMatch> matches, bool searching, bool completed)
{
    m_matches = std::move(matches);
    m_searching = searching;
    m_completed = completed;
    Q_EMIT changed();
}

} // namespace veltrane
