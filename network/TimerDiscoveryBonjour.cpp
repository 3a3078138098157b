/*
 * Turns Bonjour announcements into endpoints to verify as timer sources. Browse results flow from
 * handleResults, which classifies a service and starts a resolution, to resolved, which picks a
 * host and queues what makeTargets builds, until takeTargets hands the queue out from the front.
 * The pending map ties a resolution's answer to the kind found earlier, and the seen sets outlive
 * it, so a service is not resolved twice. An empty browser list marks the search as stopped, so
 * browse has to run before results count.
 */
#include "network/TimerDiscoveryBonjour.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

const QStringList TimerDiscoveryBonjour::browsedTypes = {
    u"_proapiv1ws._tcp"_s,
    u"_airplay._tcp"_s,
    u"_companion-link._tcp"_s,
    u"_comp-sat-tcp._tcp"_s,
    u"_comp-sat-ws._tcp"_s,
    u"_http._tcp"_s,
    u"_veltrane._tcp"_s,
};

namespace {

const QString localDomain = u"local."_s;

QStringView trimmedDots(QStringView text)
{
    // Both loops end on an empty view, so a text of dots alone gives an empty result.
    // "_http._tcp." becomes "_http._tcp".
    while (text.startsWith(u'.'))
        text = text.mid(1);
    while (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

QString serviceKey(const BonjourService &service)
{
    return service.name + u'|' + service.type + u'|' + service.domain;
}

std::optional<URL> validated(const QString &host, int port, SharedTimerProvider provider)
{
    // A host with a colon needs brackets, or its last group could not be told from the port:
    // "fd00::5" and 8000 give "[fd00::5]:8000".
    const QString text = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
    try {
        return validateSourceEndpoint(text, provider);
    } catch (const SharedTimerError &) {
        // A refused endpoint becomes an empty result, so one bad address or port costs its own
        // target and not the rest.
        return std::nullopt;
    }
}

} // namespace

std::optional<TimerBonjourService> classifyBonjourService(QStringView type, QStringView name)
{
    const QStringView trimmed = trimmedDots(type);
    if (trimmed == u"_proapiv1ws._tcp")
        return TimerBonjourService::proPresenter;
    if (trimmed == u"_airplay._tcp" || trimmed == u"_companion-link._tcp")
        return TimerBonjourService::proPresenterHost;
    if (trimmed == u"_comp-sat-tcp._tcp" || trimmed == u"_comp-sat-ws._tcp")
        return TimerBonjourService::companionSatellite;
    if (trimmed == u"_http._tcp") {
        // Plain web servers of every sort share this type, so the name decides. Companion is
        // tested first and wins when a name holds both words; a name with neither gives none and
        // is not resolved.
        const QString lowered = name.toString().toLower();
        if (lowered.contains(u"companion"))
            return TimerBonjourService::companionHTTP;
        if (lowered.contains(u"capacitimer"))
            return TimerBonjourService::capacitimer;
        return std::nullopt;
    }
    if (trimmed == u"_veltrane._tcp")
        return TimerBonjourService::sharedTimers;
    return std::nullopt;
}

SharedTimerProvider providerOf(TimerBonjourService kind)
{
    switch (kind) {
    case TimerBonjourService::proPresenter:
    case TimerBonjourService::proPresenterHost:
        return SharedTimerProvider::proPresenter;
    case TimerBonjourService::companionHTTP:
    case TimerBonjourService::companionSatellite:
        return SharedTimerProvider::companion;
    case TimerBonjourService::capacitimer:
        return SharedTimerProvider::capacitimer;
    case TimerBonjourService::sharedTimers:
        return SharedTimerProvider::sharedTimers;
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets compilers
    // warn when a new kind is not handled above.
    return SharedTimerProvider::proPresenter;
}

TimerDiscoveryBonjour::TimerDiscoveryBonjour(std::unique_ptr<BonjourBrowser> browser, QList<int> proPresenterPorts)
    : m_browser(std::move(browser))
    , m_proPresenterPorts(std::move(proPresenterPorts))
{
}

TimerDiscoveryBonjour::~TimerDiscoveryBonjour()
{
    // The handlers capture this object, so the operations are ended while all its members still
    // exist.
    stop();
}

void TimerDiscoveryBonjour::browse()
{
    for (const QString &type : browsedTypes)
        m_browsers.push_back(m_browser->browse(
            type, localDomain, [this](const QList<BonjourService> &results) { handleResults(results); }));
}

void TimerDiscoveryBonjour::handleResults(const QList<BonjourService> &results)
{
    if (m_browsers.empty())
        return;
    for (const BonjourService &service : results) {
        const std::optional<TimerBonjourService> kind = classifyBonjourService(service.type, service.name);
        if (!kind)
            continue;
        const QString key = serviceKey(service);
        const bool hostHint = *kind == TimerBonjourService::proPresenterHost;
        // Host hints have their own set and limit, so a network full of AirPlay devices cannot use
        // up the places of the other services. A 33rd hint is dropped while the other 64 places
        // stay open.
        QSet<QString> &seen = hostHint ? m_seenHostHints : m_seen;
        if (seen.size() >= (hostHint ? hostHintLimit : serviceLimit) || seen.contains(key))
            continue;
        // The key stays after the resolution ends, so a service that failed to resolve is not
        // tried again in this search.
        seen.insert(key);
        m_services[key] = Pending {*kind, nullptr};
        m_services[key].operation = m_browser->resolve(service, resolutionLimit,
            [this, key](std::optional<BonjourResolution> resolution) { resolved(key, std::move(resolution)); });
    }
}

void TimerDiscoveryBonjour::resolved(const QString &key, std::optional<BonjourResolution> resolution)
{
    // No entry means the search was stopped or this key was already answered, and the late answer
    // is dropped.
    const auto found = m_services.find(key);
    if (found == m_services.end())
        return;
    // Copied out first, because the erase below destroys the entry it is read from.
    const TimerBonjourService kind = found->second.kind;
    // Stops the resolution; the browser keeps its handler alive until this call returns.
    m_services.erase(found);
    if (!resolution)
        return;

    QStringList addresses;
    for (const QString &address : resolution->addresses)
        if (isPrivateNetworkHost(address))
            addresses.append(address);

    const QString hostName = cleanedHost(resolution->hostName);
    const std::optional<QString> usableName
        = isPrivateNetworkHost(hostName) ? std::optional<QString>(hostName) : std::nullopt;
    // Recorded even when no target comes of this service, and for every private address, not just
    // the one chosen below.
    if (usableName && usableName->endsWith(u".local"))
        for (const QString &address : std::as_const(addresses)) {
            const QString cleaned = cleanedHost(address);
            if (!m_hostnames.contains(cleaned))
                m_hostnames.insert(cleaned, *usableName);
        }

    // The first IPv4 address wins, wherever it stands in the list; without one, the first IPv6
    // address is taken.
    std::optional<QString> chosen;
    for (const QString &address : std::as_const(addresses))
        if (!address.contains(u':')) {
            chosen = address;
            break;
        }
    if (!chosen && !addresses.isEmpty())
        chosen = addresses.first();

    std::optional<QString> host;
    std::optional<QString> fallback;
    if (kind == TimerBonjourService::sharedTimers && usableName) {
        host = usableName;
        fallback = chosen;
    } else {
        host = chosen ? chosen : usableName;
    }
    if (!host)
        return;

    const QList<TimerDiscoveryTarget> made = makeTargets(*host, resolution->port, kind, fallback, m_proPresenterPorts);
    // These two kinds jump the queue, so the latest to resolve is taken first: with A queued, new
    // targets B and C give B, C, A.
    if (kind == TimerBonjourService::proPresenter || kind == TimerBonjourService::sharedTimers)
        m_targets = made + m_targets;
    else
        m_targets += made;
}

QList<TimerDiscoveryTarget> TimerDiscoveryBonjour::makeTargets(const QString &host, std::optional<int> port,
    TimerBonjourService kind, const std::optional<QString> &fallbackHost, const QList<int> &proPresenterPorts)
{
    // Stays empty when a kind that relies on the resolved port has none, and then no target is
    // made.
    QList<int> ports;
    if (kind == TimerBonjourService::proPresenterHost)
        ports = proPresenterPorts;
    else if (kind == TimerBonjourService::companionSatellite)
        ports = {8000};
    else if (port)
        ports = {*port};

    const SharedTimerProvider provider = providerOf(kind);
    QList<TimerDiscoveryTarget> targets;
    for (const int each : std::as_const(ports)) {
        if (each < 1 || each > 65535)
            continue;
        const std::optional<URL> endpoint = validated(host, each, provider);
        if (!endpoint)
            continue;
        targets.append(TimerDiscoveryTarget {
            .provider = provider,
            .endpoint = *endpoint,
            .fallbackEndpoint = fallbackHost ? validated(*fallbackHost, each, provider) : std::nullopt,
        });
    }
    return targets;
}

QList<TimerDiscoveryTarget> TimerDiscoveryBonjour::takeTargets(qsizetype limit)
{
    // The limit is capped at the queue's length, so asking for 10 of 3 gives 3. It must not be
    // negative, which QList::first does not allow.
    const QList<TimerDiscoveryTarget> taken = m_targets.first(std::min(limit, m_targets.size()));
    m_targets.remove(0, taken.size());
    return taken;
}

void TimerDiscoveryBonjour::stop()
{
    // Emptying this list is also what makes handleResults ignore later results, and clearing the
    // pending map does the same for resolved.
    m_browsers.clear();
    m_services.clear();
    m_targets.clear();
}

} // namespace veltrane
