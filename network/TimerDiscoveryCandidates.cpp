/*
 * Generates the endpoints a nearby search tries without Bonjour. The constructor prepares a short
 * leading list and the candidate hosts; next then walks both with a single position, computing
 * host and provider from it and validating the text only when it is asked for. The static all
 * drains such a walk and drops repeats, while proPresenterPorts supplies a port list that fits the
 * constructor.
 */
#include "network/TimerDiscoveryCandidates.h"

#include "BuildSettings.h"
#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"

#include <QSet>

#include <algorithm>
#include <iterator>
#include <tuple>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Bounds the whole walk: with the five ports proPresenterPorts can give and the five bare-host
// providers, 512 hosts make at most 5120 candidates after the leading ones.
constexpr qsizetype candidateHostLimit = 512;

// The providers a search probes, in the library's order; Planning Center and Resi are never
// probed.
bool isProbed(SharedTimerProvider provider)
{
    switch (provider) {
    case SharedTimerProvider::proPresenter:
    case SharedTimerProvider::ontime:
    case SharedTimerProvider::cueTimer:
    case SharedTimerProvider::capacitimer:
    case SharedTimerProvider::stagetimer:
    case SharedTimerProvider::companion:
    case SharedTimerProvider::sharedTimers:
        return true;
    case SharedTimerProvider::planningCenter:
    case SharedTimerProvider::resi:
        return false;
    }
    return false;
}

// Tried at every candidate host on their default ports.
constexpr SharedTimerProvider bareHostProviders[] = {SharedTimerProvider::ontime, SharedTimerProvider::cueTimer,
    SharedTimerProvider::capacitimer, SharedTimerProvider::stagetimer, SharedTimerProvider::companion};

QString bracketed(const QString &host)
{
    // Without brackets a port added later would run into an IPv6 address; "fd00::5" becomes
    // "[fd00::5]".
    return host.contains(u':') ? u'[' + host + u']' : host;
}

} // namespace

TimerDiscoveryCandidates::TimerDiscoveryCandidates(const QList<SharedTimerSource> &sources,
    std::optional<int> stagePort, const QList<DiscoveryIPv4Interface> &interfaces, QList<int> ports)
    : m_ports(std::move(ports))
{
    // Lower-cased for the comparison below, which leaves saved sources on the cloud host out of a
    // search for nearby ones.
    const QString cloudHost = QString::fromUtf8(build::stagetimerCloudHost).toLower();
    for (const SharedTimerSource &source : sources)
        if (isProbed(source.provider) && cleanedHost(source.endpoint.host()) != cloudHost)
            m_leading.append({source.endpoint.absoluteString(), source.provider});
    m_leading.append({u"127.0.0.1"_s, SharedTimerProvider::companion});
    // An absent or out-of-range stage port just leaves out this machine's own ProPresenter
    // candidates; the rest of the list is unaffected.
    if (stagePort && *stagePort >= 1 && *stagePort <= 65535) {
        const QString port = u':' + QString::number(*stagePort);
        m_leading.append({u"127.0.0.1"_s + port, SharedTimerProvider::proPresenter});
        for (const DiscoveryIPv4Interface &interface : interfaces)
            m_leading.append({formatIPv4Address(interface.address) + port, SharedTimerProvider::proPresenter});
    }
    for (const QString &host : discoveryCandidateHosts(interfaces, sources))
        m_hosts.append(bracketed(host));
}

std::optional<TimerDiscoveryTarget> TimerDiscoveryCandidates::next()
{
    // At least five even when there are no ports, so the divisions below cannot divide by zero.
    const qsizetype perHost = m_ports.size() + qsizetype(std::size(bareHostProviders));
    for (;;) {
        QString text;
        SharedTimerProvider provider = SharedTimerProvider::proPresenter;
        if (m_position < m_leading.size()) {
            std::tie(text, provider) = m_leading[m_position];
        } else {
            // Past the leading list the position counts host by host, ports before bare providers.
            // With 3 leading entries and 2 ports a host takes 7 slots, so position 13 is index 10:
            // the second host, slot 3, which is bareHostProviders[1], CueTimer.
            const qsizetype index = m_position - m_leading.size();
            const qsizetype host = index / perHost;
            if (host >= m_hosts.size()) {
                // With both lists empty and the position at 0, further calls end here again and
                // keep giving none.
                m_leading = {};
                m_hosts = {};
                m_position = 0;
                return std::nullopt;
            }
            const qsizetype slot = index % perHost;
            text = m_hosts[host];
            // A port slot keeps the ProPresenter default set above; a bare slot changes the
            // provider and leaves the text without a port.
            if (slot < m_ports.size())
                text += u':' + QString::number(m_ports[slot]);
            else
                provider = bareHostProviders[slot - m_ports.size()];
        }
        // Advanced before validation, so a text that throws is stepped over by the loop instead of
        // being tried forever.
        ++m_position;
        try {
            return TimerDiscoveryTarget {
                .provider = provider, .endpoint = validateSourceEndpoint(text, provider), .fallbackEndpoint = {}};
        } catch (const SharedTimerError &) {
        }
    }
}

QList<TimerDiscoveryTarget> TimerDiscoveryCandidates::all(const QList<SharedTimerSource> &sources,
    std::optional<int> stagePort, const QList<DiscoveryIPv4Interface> &interfaces, const QList<int> &ports)
{
    QList<TimerDiscoveryTarget> targets;
    TimerDiscoveryTargetSet listed;
    TimerDiscoveryCandidates candidates(sources, stagePort, interfaces, ports);
    // The set takes the target before it is moved into the list, and the first of equal targets
    // keeps its place.
    while (std::optional<TimerDiscoveryTarget> target = candidates.next())
        if (listed.insert(*target))
            targets.append(std::move(*target));
    return targets;
}

QList<int> TimerDiscoveryCandidates::proPresenterPorts(
    std::optional<int> userPort, const QList<SharedTimerSource> &sources)
{
    QList<int> ports;
    const auto add = [&ports](int port) {
        if (port >= 1 && port <= 65535 && !ports.contains(port))
            ports.append(port);
    };
    if (userPort)
        add(*userPort);
    // The count of three includes the user's port. With user port 4000 and saved ports 5001, 5002
    // and 5003, the result is 4000, 5003, 5002, 1025, 50001.
    for (auto source = sources.rbegin(); source != sources.rend(); ++source)
        if (source->provider == SharedTimerProvider::proPresenter && source->endpoint.port() && ports.size() < 3)
            add(*source->endpoint.port());
    add(1025);
    add(50001);
    return ports;
}

QStringList discoveryCandidateHosts(
    const QList<DiscoveryIPv4Interface> &interfaces, const QList<SharedTimerSource> &sources)
{
    QStringList hosts;
    QSet<QString> listed;
    // All hosts pass through here, so the limit, the private check and the single listing hold
    // whatever the origin. A repeated host keeps its earliest, most favoured place.
    const auto add = [&hosts, &listed](const QString &host) {
        if (hosts.size() < candidateHostLimit && !listed.contains(host) && isPrivateNetworkHost(host)) {
            listed.insert(host);
            hosts.append(host);
        }
    };
    for (const SharedTimerSource &source : sources)
        if (isProbed(source.provider))
            add(source.endpoint.host());
    for (const DiscoveryIPv4Interface &interface : interfaces)
        add(formatIPv4Address(interface.address));

    QList<QStringList> subnets;
    qsizetype longest = 0;
    for (const DiscoveryIPv4Interface &interface : interfaces) {
        subnets.append(subnetHostAddresses(formatIPv4Address(interface.address), formatIPv4Address(interface.mask)));
        longest = std::max(longest, subnets.last().size());
    }
    // Taking one host per subnet in turn shares out the remaining places; otherwise a first subnet
    // of 1000 hosts would fill the list and a second would get none. Shorter subnets simply drop
    // out once the position passes their end.
    for (qsizetype position = 0; position < longest && hosts.size() < candidateHostLimit; ++position)
        for (const QStringList &subnet : std::as_const(subnets))
            if (position < subnet.size())
                add(subnet[position]);
    return hosts;
}

} // namespace veltrane
