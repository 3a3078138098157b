/*
 * Runs the search for nearby timer sources and keeps the list of matches that listeners read after
 * changed(). start() puts its inputs in a Search, watches the network path and launches the
 * search() coroutine, which gathers targets from Bonjour and the candidate list, verifies them in
 * batches and appends new matches as they come. m_generation ties these together: start() and
 * halt() draw a new one, and a coroutine or queued callback whose Search holds another must leave
 * the object alone. A search that ends by itself passes through finishSearch(), whose records let
 * refreshIfNeeded() skip a repeat.
 */
#include "network/TimerSourceDiscovery.h"

#include "model/ClockAndBudgets.h"
#include "model/SourceAddressRules.h"
#include "network/PortText.h"
#include "network/TimerDiscoveryBonjour.h"
#include "network/TimerDiscoveryCandidates.h"
#include "network/TimerSourceVerifier.h"
#include "platform/Clock.h"
#include "platform/DNSServiceBonjourBrowser.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace veltrane {

namespace {

// Tested between batches, so a batch begun at 24.9 s is still seen through and the search ends a
// little later.
constexpr Duration searchLimit(25);
constexpr Duration minimumSearch(6);
constexpr Duration bonjourPause(0.2);
constexpr Duration refreshWindow(60);
// Counts new targets. Bonjour is asked for at most 32 of the 48, which leaves the candidate list
// at least 16 places in a batch.
constexpr qsizetype batchLimit = 48;
constexpr qsizetype bonjourBatchLimit = 32;

} // namespace

struct TimerSourceDiscovery::Search {
    QUuid generation;
    QList<SharedTimerSource> sources;
    std::optional<int> stagePort;
    QList<DiscoveryIPv4Interface> interfaces;
    QList<int> ports;
};

TimerSourceDiscovery::Environment TimerSourceDiscovery::systemEnvironment(
    SettingsStore &defaults, ClockAndBudgets &budgets, NetworkPathMonitorFactory pathMonitors)
{
    return Environment {
        .defaults = defaults,
        .clock = budgets.clock,
        .interfaces = listIPv4Interfaces,
        .pathMonitors = std::move(pathMonitors),
        .bonjour = [&budgets] { return std::make_unique<DNSServiceBonjourBrowser>(budgets.clock); },
        .makeVerifier = [&budgets]() -> VerifyTarget {
            auto verifier = std::make_shared<TimerSourceVerifier>(budgets);
            return [verifier](TimerDiscoveryTarget target, CancellationToken token) {
                return verifier->verifyTarget(std::move(target), std::move(token));
            };
        },
    };
}

TimerSourceDiscovery::TimerSourceDiscovery(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    if (const std::optional<qint64> port = m_environment.defaults.integer(proPresenterPortKey);
        port && *port >= 1 && *port <= 65535)
        m_proPresenterPort = int(*port);
}

TimerSourceDiscovery::~TimerSourceDiscovery()
{
    m_task.cancel();
}

void TimerSourceDiscovery::start(const QList<SharedTimerSource> &sources, std::optional<int> stagePort)
{
    halt();
    m_matches.clear();
    m_completed = false;
    m_searching = true;
    m_generation = QUuid::createUuid();

    auto run = std::make_shared<Search>(Search {
        .generation = m_generation,
        .sources = sources,
        .stagePort = stagePort,
        .interfaces = m_environment.interfaces(),
        .ports = TimerDiscoveryCandidates::proPresenterPorts(m_proPresenterPort, sources),
    });

    // Stays on after the search has finished: a change of the interfaces searches again, with
    // what this start was given.
    m_monitor = m_environment.pathMonitors();
    m_monitor->start([self = QPointer(this), run](NetworkPathStatus) {
        if (!self)
            return;
        // Queued because start() destroys the monitor through halt(), which must not happen while
        // that monitor is still inside this callback.
        QMetaObject::invokeMethod(
            self.data(),
            [self, run] {
                if (!self || self->m_generation != run->generation)
                    return;
                // A path change that leaves the interface list equal is ignored. The references
                // passed on point into `run`, which this lambda holds itself, so they stay valid
                // while halt() drops the monitor and the task.
                if (self->m_environment.interfaces() != run->interfaces)
                    self->start(run->sources, run->stagePort);
            },
            Qt::QueuedConnection);
    });

    m_task = SharedTask<void>::start(
        [self = QPointer(this), run](CancellationToken token) { return search(self, run, token); });
    Q_EMIT changed();
}

void TimerSourceDiscovery::stop()
{
    // Read before halt() clears it. After a finished search only the monitor is ended, which
    // listeners can't see, so nothing is emitted.
    const bool wasSearching = m_searching;
    halt();
    if (wasSearching)
        Q_EMIT changed();
}

void TimerSourceDiscovery::halt()
{
    // The new generation reaches what cancelling the task can't: an interface check already
    // waiting in the event queue.
    m_generation = QUuid::createUuid();
    m_task.cancel();
    m_task = {};
    m_monitor.reset();
    m_searching = false;
}

void TimerSourceDiscovery::refreshIfNeeded(const QList<SharedTimerSource> &sources, std::optional<int> stagePort)
{
    if (m_searching)
        return;
    // The bound is inclusive: after a search that finished at uptime 100, a call at 160 returns
    // and one at 161 searches. A stopped search leaves both records as they were, so it doesn't
    // count as a recent one.
    if (m_lastNetwork && m_lastSearchTime && *m_lastNetwork == m_environment.interfaces()
        && m_environment.clock.uptime() <= *m_lastSearchTime + refreshWindow)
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
        m_environment.defaults.remove(proPresenterPortKey);
    } else {
        // Dereferenced unchecked, so a non-empty text that isValidPortText() accepts must also
        // parse here as 1 to 65535. Keep the two in step.
        m_proPresenterPort = int(*parseDigits(trimmed, 1, 65535));
        m_environment.defaults.setInteger(proPresenterPortKey, *m_proPresenterPort);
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

TimerSourceMatch applyingHostName(TimerSourceMatch match, const QHash<QString, QString> &hostnames)
{
    // A name the source gave itself wins over Bonjour's, and a Bonjour name set earlier stays too.
    // The map has to be keyed by cleanedHost() text for the lookup to hit.
    if (!match.computerName) {
        const auto found = hostnames.constFind(cleanedHost(match.endpoint.host()));
        if (found != hostnames.constEnd())
            match.computerName = *found;
    }
    return match;
}

bool TimerSourceDiscovery::applyHostNames(const QHash<QString, QString> &hostnames, QHash<QString, QString> &applied)
{
    // An unchanged map has nothing to add: matches appended since then were given their names by
    // search() on the way in.
    if (hostnames == applied)
        return false;
    applied = hostnames;
    QList<TimerSourceMatch> named;
    named.reserve(m_matches.size());
    for (const TimerSourceMatch &match : std::as_const(m_matches))
        named.append(applyingHostName(match, hostnames));
    if (named == m_matches)
        return false;
    m_matches = std::move(named);
    return true;
}

QCoro::Task<void> TimerSourceDiscovery::search(
    QPointer<TimerSourceDiscovery> self, std::shared_ptr<Search> run, CancellationToken token)
{
    // Has to be asked again after a suspension and after changed(), since a slot may stop, restart
    // or delete the object.
    const auto current
        = [&self, &run, &token] { return self && self->m_generation == run->generation && !token.isCancelled(); };
    if (!current())
        co_return;

    Clock &clock = self->m_environment.clock;
    TimerDiscoveryBonjour bonjour(self->m_environment.bonjour(), run->ports);
    bonjour.browse();
    const VerifyTarget verify = self->m_environment.makeVerifier();
    const Duration startTime = clock.uptime();
    TimerDiscoveryCandidates candidates(run->sources, run->stagePort, run->interfaces, run->ports);
    TimerDiscoveryTargetSet handedOver;
    QHash<QString, QString> appliedNames;

    while (current() && clock.uptime() - startTime < searchLimit) {
        if (self->applyHostNames(bonjour.hostnames(), appliedNames)) {
            Q_EMIT self->changed();
            if (!current())
                break;
        }

        QList<TimerDiscoveryTarget> batch;
        for (TimerDiscoveryTarget &target : bonjour.takeTargets(bonjourBatchLimit))
            if (handedOver.insert(target))
                batch.append(std::move(target));
        // Duplicates take no place: with 10 targets from Bonjour and 3 candidates refused, 41
        // candidates are drawn to reach 48.
        while (batch.size() < batchLimit) {
            std::optional<TimerDiscoveryTarget> target = candidates.next();
            if (!target)
                break;
            if (handedOver.insert(*target))
                batch.append(std::move(*target));
        }

        // The candidates are used up and Bonjour gave nothing new. At 4 s the search waits on; at
        // 7 s it ends, unless a resolution is pending, and then it goes on until that is done or
        // the 25 s limit ends it.
        if (batch.isEmpty()) {
            if (clock.uptime() - startTime >= minimumSearch && !bonjour.hasPendingResolutions())
                break;
            try {
                co_await clock.sleep(bonjourPause, token);
            } catch (const Cancelled &) {
                co_return; // the Bonjour object stops as it goes
            }
            continue;
        }

        TaskGroup group(token);
        // One slot per target, empty for no match. The children share ownership, so one that is
        // still ending after the loop below was left has somewhere to write.
        auto results = std::make_shared<std::vector<std::optional<TimerSourceMatch>>>(batch.size());
        for (qsizetype i = 0; i < batch.size(); ++i)
            group.add([verify, target = batch[i], results, i](CancellationToken child) -> QCoro::Task<void> {
                (*results)[std::size_t(i)] = co_await verify(target, child);
            });
        try {
            // Results are taken as children end, not in batch order. The next batch is built once
            // this one has run out, so its slowest target sets the pace.
            while (const std::optional<std::size_t> index = co_await group.next(token)) {
                if (!current()) {
                    group.cancelAll();
                    break;
                }
                const std::optional<TimerSourceMatch> &match = (*results)[*index];
                if (!match)
                    continue;
                // Different targets can lead to one endpoint, for instance through a fallback
                // address, which handedOver can't tell beforehand. The first answer stays.
                const QString id = match->id();
                const bool published = std::any_of(self->m_matches.cbegin(), self->m_matches.cend(),
                    [&id](const TimerSourceMatch &each) { return each.id() == id; });
                if (published)
                    continue;
                // Named here because applyHostNames() does nothing until the map changes again.
                self->m_matches.append(applyingHostName(*match, bonjour.hostnames()));
                Q_EMIT self->changed();
            }
        } catch (const Cancelled &) {
            group.cancelAll();
        }
    }

    // A stale search gets here too, but the flags are then its successor's or were already cleared
    // by halt().
    if (current()) {
        self->finishSearch(*run, bonjour.hostnames(), appliedNames);
        Q_EMIT self->changed();
    }
}

void TimerSourceDiscovery::finishSearch(
    const Search &run, const QHash<QString, QString> &hostnames, QHash<QString, QString> &appliedNames)
{
    applyHostNames(hostnames, appliedNames);
    // The interfaces as they were at the start: if they changed meanwhile, refreshIfNeeded() sees
    // a difference and searches again.
    m_lastNetwork = run.interfaces;
    m_lastSearchTime = m_environment.clock.uptime();
    m_searching = false;
    m_completed = true;
    m_task = {};
}

void TimerSourceDiscovery::publish(QList<TimerSourceMatch> matches, bool searching, bool completed)
{
    m_matches = std::move(matches);
    m_searching = searching;
    m_completed = completed;
    Q_EMIT changed();
}

} // namespace veltrane
