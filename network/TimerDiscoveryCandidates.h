#pragma once

#include "model/IPv4Interfaces.h"
#include "model/SharedTimerProvider.h"
#include "model/SharedTimerSource.h"
#include "network/TimerDiscoveryTarget.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace veltrane {

// A nearby-source search's candidates made one at a time, in the order they are verified, so that
// a search holds the few it verifies rather than thousands of endpoints: the saved sources, this
// machine, then every candidate host with each ProPresenter port and each bare-host provider.
// Texts that are no valid endpoint are skipped; repeats are the caller's to drop.
class TimerDiscoveryCandidates {
public:
    TimerDiscoveryCandidates(const QList<SharedTimerSource> &sources, std::optional<int> stagePort,
        const QList<DiscoveryIPv4Interface> &interfaces, QList<int> ports);

    // The next candidate; none after the last, when the lists are freed.
    std::optional<TimerDiscoveryTarget> next();

    // Every candidate in the order they are verified, each once (without Bonjour's).
    static QList<TimerDiscoveryTarget> all(const QList<SharedTimerSource> &sources, std::optional<int> stagePort,
        const QList<DiscoveryIPv4Interface> &interfaces, const QList<int> &ports);

    // The ProPresenter ports a search tries, at most five: the user's port, the explicit ports of
    // saved ProPresenter sources from the last one back while fewer than three, then 1025 and
    // 50001; no repeats.
    static QList<int> proPresenterPorts(std::optional<int> userPort, const QList<SharedTimerSource> &sources);

private:
    QList<std::pair<QString, SharedTimerProvider>> m_leading;
    // Bracketed when they hold a colon.
    QStringList m_hosts;
    QList<int> m_ports;
    qsizetype m_position = 0;
};

// The hosts a search probes, at most 512, each private and listed once: the saved sources'
// hosts (of the probed providers), the interfaces' addresses, then their subnets' hosts
// interleaved (the first of every subnet, then the second, ...).
QStringList discoveryCandidateHosts(
    const QList<DiscoveryIPv4Interface> &interfaces, const QList<SharedTimerSource> &sources);

} // namespace veltrane
