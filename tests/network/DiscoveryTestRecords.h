/*
 * Builds discovery's input records from short texts and turns the resulting targets back into
 * strings a test can compare. Addresses and endpoints passed in must parse, since the results are
 * dereferenced directly.
 */
#pragma once

// The records the discovery tests build: an interface, a saved source, the endpoints of targets.

#include "model/IPv4Interfaces.h"
#include "model/SharedTimerProvider.h"
#include "model/SharedTimerSource.h"
#include "network/TimerDiscoveryTarget.h"

#include <QList>
#include <QStringList>
#include <QUuid>
#include <QtEndian>

#include <optional>

namespace veltrane::testing {

inline DiscoveryIPv4Interface interfaceOn(const char *address, const char *mask, const char *name = "eth0")
{
    // Address and mask are converted to network byte order; the index is 2 whatever the name.
    return DiscoveryIPv4Interface {
        .name = QString::fromLatin1(name),
        .index = 2,
        .address = qToBigEndian(*parseIPv4Address(QString::fromLatin1(address))),
        .mask = qToBigEndian(*parseIPv4Address(QString::fromLatin1(mask))),
    };
}

inline SharedTimerSource sourceAt(SharedTimerProvider provider, const QString &endpoint)
{
    SharedTimerSource source;
    // A new id each call keeps two sources with equal endpoints distinct.
    source.id = QUuid::createUuid();
    source.provider = provider;
    source.endpoint = *URL::fromText(endpoint);
    return source;
}

// "<provider> <endpoint>" for each target.
inline QStringList endpointsOf(const QList<TimerDiscoveryTarget> &targets)
{
    // Keeps order and duplicates, and leaves out fallback endpoints.
    QStringList texts;
    for (const TimerDiscoveryTarget &target : targets)
        texts.append(rawValue(target.provider) + u' ' + target.endpoint.absoluteString());
    return texts;
}

} // namespace veltrane::testing
