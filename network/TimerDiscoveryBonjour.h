#pragma once

#include "model/SharedTimerProvider.h"
#include "network/TimerDiscoveryTarget.h"
#include "platform/BonjourBrowser.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane {

// A browsed service that may lead to a timer source, and so which provider its targets are
// for and which ports they try.
enum class TimerBonjourService {
    // "_proapiv1ws._tcp": the resolved port.
    proPresenter,
    // "_airplay._tcp" or "_companion-link._tcp", a Mac that may run ProPresenter: every port of
    // the search's ProPresenter list.
    proPresenterHost,
    // "_http._tcp" named "...companion...": the resolved port.
    companionHTTP,
    // "_comp-sat-tcp._tcp" or "_comp-sat-ws._tcp": Companion's own port 8000, never the
    // advertised one.
    companionSatellite,
    // "_http._tcp" named "...capacitimer..." (and not "companion"): the resolved port.
    capacitimer,
    // "_veltrane._tcp", another machine sharing its countdowns: the resolved port.
    sharedTimers,
};

// The case of a browsed service, or none. The type is compared with "." trimmed from both ends;
// the name, lower-cased, only matters for "_http._tcp".
std::optional<TimerBonjourService> classifyBonjourService(QStringView type, QStringView name);

// The provider of the targets a service of `kind` gives.
SharedTimerProvider providerOf(TimerBonjourService kind);

// The Bonjour side of one discovery search: browses the seven types in "local.", resolves each
// recognised service once, queues the targets made from what resolved, and keeps the ".local"
// names of the addresses it saw. Main thread only; one object per search.
class TimerDiscoveryBonjour {
public:
    static const QStringList browsedTypes;
    // At most this many host hints and this many other services are resolved per search.
    static constexpr qsizetype hostHintLimit = 32;
    static constexpr qsizetype serviceLimit = 64;
    static constexpr Duration resolutionLimit = Duration(4.0);

    TimerDiscoveryBonjour(std::unique_ptr<BonjourBrowser> browser, QList<int> proPresenterPorts);
    ~TimerDiscoveryBonjour();

    TimerDiscoveryBonjour(const TimerDiscoveryBonjour &) = delete;
    TimerDiscoveryBonjour &operator=(const TimerDiscoveryBonjour &) = delete;

    // Starts one browser per type of browsedTypes.
    void browse();
    // Takes one browser's whole result set: starts resolving each recognised service not seen
    // in this search, within the limits. Nothing once stopped.
    void handleResults(const QList<BonjourService> &results);
    // Removes and returns the first `limit` queued targets.
    QList<TimerDiscoveryTarget> takeTargets(qsizetype limit);
    // Ends browsing and every pending resolution and drops the queue; what was seen and the
    // host names stay.
    void stop();

    // The queue, front first.
    const QList<TimerDiscoveryTarget> &targets() const { return m_targets; }
    // Whether resolutions are still pending.
    bool hasPendingResolutions() const { return !m_services.empty(); }
    // Numeric address text to the ".local" name a resolution gave for it (the first one stays).
    const QHash<QString, QString> &hostnames() const { return m_hostnames; }

    // The targets of a resolved service on `host` (bracketed here when it holds a colon): one
    // per port its case tries that is 1-65535 and validates as an endpoint of its provider, each
    // with `fallbackHost` on the same port as its fallback when that validates too.
    static QList<TimerDiscoveryTarget> makeTargets(const QString &host, std::optional<int> port,
        TimerBonjourService kind, const std::optional<QString> &fallbackHost, const QList<int> &proPresenterPorts);

private:
    struct Pending {
        TimerBonjourService kind;
        std::unique_ptr<BonjourOperation> operation;
    };

    void resolved(const QString &key, std::optional<BonjourResolution> resolution);

    std::unique_ptr<BonjourBrowser> m_browser;
    QList<int> m_proPresenterPorts;
    std::vector<std::unique_ptr<BonjourOperation>> m_browsers;
    std::map<QString, Pending> m_services;
    QSet<QString> m_seen;
    QSet<QString> m_seenHostHints;
    QList<TimerDiscoveryTarget> m_targets;
    QHash<QString, QString> m_hostnames;
};

} // namespace veltrane
