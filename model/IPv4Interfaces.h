#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace veltrane {

// One usable IPv4 address of this machine on the local network. `address` and `mask` hold the
// four bytes exactly as the system's sockaddr_in does (network order, never swapped).
struct DiscoveryIPv4Interface {
    QString name;
    quint32 index = 0;
    quint32 address = 0;
    quint32 mask = 0;

    bool operator==(const DiscoveryIPv4Interface &) const = default;
};

// As much of one getifaddrs entry as the interface filter reads, so the filter can run on a
// fixed list. `family` is the address's sa_family (none when the entry has no address);
// `address` and `mask` are sin_addr.s_addr values, only meaningful for an AF_INET address.
struct InterfaceAddressEntry {
    QByteArray name;
    unsigned int flags = 0;
    std::optional<int> family;
    quint32 address = 0;
    std::optional<quint32> mask;
};

// Index of an interface by its system name; 0 when the system knows none.
using InterfaceIndexLookup = std::function<quint32(const QByteArray &name)>;

// The system's usable private IPv4 interfaces, in the system's order, one entry per address.
// Empty when the enumeration fails. Stateless: safe on any thread.
QList<DiscoveryIPv4Interface> listIPv4Interfaces();

// The filter behind listIPv4Interfaces: keeps entries that are up, broadcast-capable and
// running (neither loopback nor point-to-point), with an IPv4 address, a netmask that is
// neither 0 nor all ones, and a private address.
QList<DiscoveryIPv4Interface> filterIPv4Interfaces(
    const QList<InterfaceAddressEntry> &entries, const InterfaceIndexLookup &indexForName);

// Dotted decimal text of an address held in network order, as DiscoveryIPv4Interface holds it.
QString formatIPv4Address(quint32 address);

// A dotted quad read with the first part as the highest byte (host order, unlike
// DiscoveryIPv4Interface::address). Empty parts are dropped; none unless four parts of 0-255.
std::optional<quint32> parseIPv4Address(QStringView text);

// The neighbours that discovery probes around one interface address: the hosts of its subnet,
// cut to the /24 around the address, without the address itself, followed by the address text
// as given. Empty for a non-local address, an unreadable or non-contiguous mask, or a /31-/32.
QStringList subnetHostAddresses(QStringView address, QStringView mask);

} // namespace veltrane
