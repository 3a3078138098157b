/*
 * Lists the machine's private IPv4 interfaces and works out which neighbour addresses to probe
 * around one of them. Listing copies the system's entries into plain values, then filters them, so
 * the filter itself makes no system call except through the index lookup handed to it. Two byte
 * orders meet here: interface entries and formatIPv4Address use network order, while
 * parseIPv4Address and the subnet arithmetic use host order, with htonl as the bridge between
 * them.
 */
#include "model/IPv4Interfaces.h"

#include "model/SourceAddressRules.h"
#include "platform/Text.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace veltrane {

namespace {

quint32 inAddrOf(const sockaddr *address)
{
    // memcpy: the sockaddr storage is not guaranteed to be aligned for sockaddr_in.
    sockaddr_in ipv4 {};
    std::memcpy(&ipv4, address, sizeof ipv4);
    return ipv4.sin_addr.s_addr;
}

QList<InterfaceAddressEntry> systemInterfaceEntries()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr)
        return {};
    // Frees the whole list on every way out, so an entry must copy what it needs, name included,
    // before the return.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

    QList<InterfaceAddressEntry> entries;
    for (const ifaddrs *item = list; item != nullptr; item = item->ifa_next) {
        InterfaceAddressEntry entry;
        entry.name = QByteArray(item->ifa_name != nullptr ? item->ifa_name : "");
        entry.flags = item->ifa_flags;
        // An interface without an address keeps an empty family, which isUsable later rejects.
        if (item->ifa_addr != nullptr) {
            entry.family = item->ifa_addr->sa_family;
            // Only an IPv4 entry's address and netmask are sockaddr_in; the others are never read.
            if (*entry.family == AF_INET) {
                entry.address = inAddrOf(item->ifa_addr);
                if (item->ifa_netmask != nullptr)
                    entry.mask = inAddrOf(item->ifa_netmask);
            }
        }
        entries.append(entry);
    }
    return entries;
}

constexpr unsigned int requiredFlags = IFF_UP | IFF_BROADCAST | IFF_RUNNING;
constexpr unsigned int excludedFlags = IFF_LOOPBACK | IFF_POINTOPOINT;

bool isUsable(const InterfaceAddressEntry &entry)
{
    if ((entry.flags & requiredFlags) != requiredFlags || (entry.flags & excludedFlags) != 0)
        return false;
    if (entry.family != AF_INET)
        return false;
    // Zero and all ones read the same in either byte order, so the mask needs no swap for this
    // test.
    if (!entry.mask || *entry.mask == 0 || *entry.mask == 0xFFFF'FFFFu)
        return false;
    return isPrivateNetworkHost(formatIPv4Address(entry.address));
}

} // namespace

QList<DiscoveryIPv4Interface> filterIPv4Interfaces(
    const QList<InterfaceAddressEntry> &entries, const InterfaceIndexLookup &indexForName)
{
    QList<DiscoveryIPv4Interface> interfaces;
    for (const InterfaceAddressEntry &entry : entries) {
        if (!isUsable(entry))
            continue;
        // The mask can be dereferenced because isUsable has rejected entries without one.
        interfaces.append({QString::fromUtf8(entry.name), indexForName(entry.name), entry.address, *entry.mask});
    }
    return interfaces;
}

QList<DiscoveryIPv4Interface> listIPv4Interfaces()
{
    return filterIPv4Interfaces(
        systemInterfaceEntries(), [](const QByteArray &name) { return quint32(if_nametoindex(name.constData())); });
}

QString formatIPv4Address(quint32 address)
{
    char buffer[16] = {};
    in_addr value {};
    value.s_addr = address;
    if (inet_ntop(AF_INET, &value, buffer, sizeof buffer) == nullptr)
        return {};
    return QString::fromLatin1(buffer);
}

std::optional<quint32> parseIPv4Address(QStringView text)
{
    const auto parts = text.split(u'.', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    quint32 result = 0;
    for (const QStringView part : parts) {
        const std::optional<quint64> byte = parseDigits(part, 0, 255);
        if (!byte)
            return std::nullopt;
        result = (result << 8) | quint32(*byte);
    }
    return result;
}

QStringList subnetHostAddresses(QStringView address, QStringView mask)
{
    if (!isLocalNetworkHost(address))
        return {};
    const auto host = parseIPv4Address(address);
    const auto netmask = parseIPv4Address(mask);
    if (!host || !netmask)
        return {};
    // Contiguous: ones then only zeros. A zero mask wraps to all ones here and so passes.
    if ((*netmask | (*netmask - 1u)) != 0xFFFF'FFFFu)
        return {};

    // Never scan beyond the /24 around the address, however wide the subnet.
    const quint32 workingMask = *netmask | 0xFFFF'FF00u;
    // Held in 64 bits so that network + 1 cannot wrap to 0 at the top of the address range.
    const quint64 network = *host & workingMask;
    const quint64 broadcast = *host | ~workingMask;
    // A /31 gives network + 1 == broadcast and a /32 gives network == broadcast, so neither has a
    // host between; a /30 still has two.
    if (network + 1 >= broadcast)
        return {};

    QStringList addresses;
    for (quint64 value = network + 1; value < broadcast; ++value) {
        if (value != *host)
            addresses.append(formatIPv4Address(htonl(quint32(value))));
    }
    addresses.append(address.toString());
    return addresses;
}

} // namespace veltrane
