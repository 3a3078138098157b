#pragma once

#include <QByteArray>
#include <QFile>

namespace veltrane::testing {

// Whether the kernel keeps `port` from the ports it gives outgoing connections in this network
// namespace (its list reads "48920,50001-50002,58143"). A fixed port that it may give away can be
// held for a minute by a closed client of an earlier test, and no listener opens there meanwhile.
inline bool keptFromOutgoingConnections(quint16 port)
{
    QFile list(QStringLiteral("/proc/sys/net/ipv4/ip_local_reserved_ports"));
    if (!list.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &entry : list.readAll().trimmed().split(',')) {
        const qsizetype dash = entry.indexOf('-');
        bool firstRead = false;
        bool lastRead = false;
        const uint first = entry.left(dash < 0 ? entry.size() : dash).toUInt(&firstRead);
        const uint last = dash < 0 ? first : entry.mid(dash + 1).toUInt(&lastRead);
        if (firstRead && (dash < 0 || lastRead) && first <= port && port <= last)
            return true;
    }
    return false;
}

} // namespace veltrane::testing
