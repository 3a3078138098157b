/*
 * Checks which interface addresses are kept for discovery, how IPv4 addresses turn into text and
 * back, and which hosts of a subnet are probed. One table of entries serves two filter tests: the
 * first passes each row alone, so that a failure names its rule, and the second passes them all
 * together, so that order and repeated names count. Interface addresses and masks are in network
 * order, while parseIPv4Address() gives host order, so htonl() stands between the two. The test of
 * the real system list needs a prepared network namespace and is skipped elsewhere.
 */
#include "model/IPv4Interfaces.h"

#include <gtest/gtest.h>

#include <QMap>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

// The address as sockaddr_in holds it, made by the system rather than by the code under test.
quint32 networkOrder(const char *dotted)
{
    // Zeroed first, so a text that inet_pton() refuses gives 0 along with the recorded failure,
    // not an undefined value.
    in_addr value {};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &value), 1) << dotted;
    return value.s_addr;
}

// An entry with these flags passes the flag rules. Rows of the table take out IFF_UP,
// IFF_BROADCAST or IFF_RUNNING, or add a flag that rules the entry out.
constexpr unsigned int usableFlags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;

// Builds an entry with the IPv4 family and a mask present, so that a row needs to spell out only
// what it is about.
InterfaceAddressEntry ipv4Entry(
    const char *name, const char *address, const char *mask, unsigned int flags = usableFlags)
{
    return {name, flags, AF_INET, networkOrder(address), networkOrder(mask)};
}

struct FilterCase {
    const char *what;
    InterfaceAddressEntry entry;
    bool kept;
};

// The flag rows use private addresses and ordinary masks, so nothing but the flag can refuse them.
// The address rows in turn have usable flags. Dropping one rule from the filter therefore turns
// its own row red.
QList<FilterCase> filterCases()
{
    InterfaceAddressEntry noAddress {"en5", usableFlags, std::nullopt, 0, std::nullopt};
    // This entry and the link-layer one carry a private IPv4 address and a good mask, which leaves
    // the address family as the only ground for refusal.
    InterfaceAddressEntry ipv6 {
        "en6", usableFlags, AF_INET6, networkOrder("192.168.6.1"), networkOrder("255.255.255.0")};
    InterfaceAddressEntry linkLayer {
        "en7", usableFlags, AF_PACKET, networkOrder("192.168.7.1"), networkOrder("255.255.255.0")};
    InterfaceAddressEntry noNetmask = ipv4Entry("en8", "192.168.8.1", "255.255.255.0");
    noNetmask.mask.reset();
    return {
        {"usable 192.168", ipv4Entry("en0", "192.168.1.37", "255.255.255.0"), true},
        {"not up", ipv4Entry("en1", "192.168.1.2", "255.255.255.0", usableFlags & ~IFF_UP), false},
        {"not broadcast", ipv4Entry("en1", "192.168.1.3", "255.255.255.0", usableFlags & ~IFF_BROADCAST), false},
        {"not running", ipv4Entry("en1", "192.168.1.4", "255.255.255.0", usableFlags & ~IFF_RUNNING), false},
        {"loopback flag", ipv4Entry("lo0", "192.168.1.5", "255.255.255.0", usableFlags | IFF_LOOPBACK), false},
        {"point-to-point", ipv4Entry("utun0", "10.8.0.2", "255.255.255.0", usableFlags | IFF_POINTOPOINT), false},
        {"no address", noAddress, false},
        {"IPv6 address", ipv6, false},
        {"link-layer address", linkLayer, false},
        {"no netmask", noNetmask, false},
        {"zero netmask", ipv4Entry("en9", "192.168.9.1", "0.0.0.0"), false},
        {"all-ones netmask", ipv4Entry("en9", "192.168.9.2", "255.255.255.255"), false},
        {"public address", ipv4Entry("en2", "8.8.8.8", "255.255.255.0"), false},
        {"loopback address", ipv4Entry("en2", "127.0.0.1", "255.0.0.0"), false},
        {"shared address space", ipv4Entry("en2", "100.64.0.1", "255.192.0.0"), false},
        {"172.15 is public", ipv4Entry("en2", "172.15.255.1", "255.255.0.0"), false},
        {"172.32 is public", ipv4Entry("en2", "172.32.0.1", "255.255.0.0"), false},
        {"usable 10", ipv4Entry("en3", "10.0.0.5", "255.0.0.0"), true},
        {"usable 172.16", ipv4Entry("en3", "172.16.0.1", "255.240.0.0"), true},
        {"usable 172.31", ipv4Entry("en3", "172.31.255.254", "255.255.255.0"), true},
        {"usable 169.254", ipv4Entry("bridge0", "169.254.10.1", "255.255.0.0"), true},
        {"second address on en0", ipv4Entry("en0", "192.168.2.1", "255.255.255.128"), true},
    };
}

// Takes the place of the system's name lookup, so the expected indexes do not depend on the
// interfaces of the machine running the test.
quint32 fakeIndex(const QByteArray &name)
{
    static const QMap<QByteArray, quint32> indexes {{"en0", 4}, {"en3", 7}};
    return indexes.value(name, 0);
}

} // namespace

TEST(IPv4InterfacesFilter, EachRuleDecidesAlone)
{
    for (const FilterCase &row : filterCases()) {
        SCOPED_TRACE(row.what);
        const auto result = filterIPv4Interfaces({row.entry}, fakeIndex);
        // result[0] is read below, so a wrong size has to end the test here.
        ASSERT_EQ(result.size(), row.kept ? 1 : 0);
        if (row.kept) {
            EXPECT_EQ(result[0].name, QString::fromUtf8(row.entry.name));
            EXPECT_EQ(result[0].index, fakeIndex(row.entry.name));
            EXPECT_EQ(result[0].address, row.entry.address);
            // Kept rows are all made by ipv4Entry(), which fills in the mask, so there is a value
            // to dereference.
            EXPECT_EQ(result[0].mask, *row.entry.mask);
        }
    }
}

TEST(IPv4InterfacesFilter, KeepsSystemOrderAndOneEntryPerAddress)
{
    QList<InterfaceAddressEntry> entries;
    for (const FilterCase &row : filterCases())
        entries.append(row.entry);

    // Six of the 22 rows come through, in table order. en3 appears three times and en0 twice, as
    // an interface is listed once for each of its addresses.
    const QList<DiscoveryIPv4Interface> expected {
        {u"en0"_s, 4, networkOrder("192.168.1.37"), networkOrder("255.255.255.0")},
        {u"en3"_s, 7, networkOrder("10.0.0.5"), networkOrder("255.0.0.0")},
        {u"en3"_s, 7, networkOrder("172.16.0.1"), networkOrder("255.240.0.0")},
        {u"en3"_s, 7, networkOrder("172.31.255.254"), networkOrder("255.255.255.0")},
        // An unknown name gets index 0, as if_nametoindex gives it.
        {u"bridge0"_s, 0, networkOrder("169.254.10.1"), networkOrder("255.255.0.0")},
        {u"en0"_s, 4, networkOrder("192.168.2.1"), networkOrder("255.255.255.128")},
    };
    EXPECT_EQ(filterIPv4Interfaces(entries, fakeIndex), expected);
    EXPECT_TRUE(filterIPv4Interfaces({}, fakeIndex).isEmpty());
}

TEST(IPv4InterfacesSystem, ReportsOnlyTheVethPairInTheTestNamespace)
{
    // if_nametoindex() gives 0 for a name the system does not have, which is how the missing pair
    // is noticed.
    const unsigned int vt0 = if_nametoindex("vt0");
    const unsigned int vt1 = if_nametoindex("vt1");
    if (vt0 == 0 || vt1 == 0)
        GTEST_SKIP() << "needs the veth pair of tests/run-in-netns.sh";

    // lo also carries 192.168.77.1-9, but it is a loopback interface.
    auto interfaces = listIPv4Interfaces();
    // The order in which the system reports interfaces is not what is tested here. Each of the two
    // has one address, so the name alone settles the order.
    std::sort(interfaces.begin(), interfaces.end(),
        [](const auto &left, const auto &right) { return left.name < right.name; });
    const QList<DiscoveryIPv4Interface> expected {
        {u"vt0"_s, vt0, networkOrder("10.77.0.1"), networkOrder("255.255.255.0")},
        {u"vt1"_s, vt1, networkOrder("10.77.0.2"), networkOrder("255.255.255.0")},
    };
    EXPECT_EQ(interfaces, expected);
}

TEST(IPv4AddressText, FormatsNetworkOrderAndRoundTrips)
{
    const char *texts[] = {"0.0.0.0", "10.0.0.5", "192.168.1.37", "172.31.255.254", "255.255.255.255"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const QString dotted = QString::fromLatin1(text);
        // Text to number is checked against inet_pton() and number to text against the original,
        // so two matching mistakes in the parser and the formatter cannot cancel out.
        EXPECT_EQ(formatIPv4Address(networkOrder(text)), dotted);
        const auto parsed = parseIPv4Address(dotted);
        ASSERT_TRUE(parsed);
        // The parsed number has the first part as its highest byte: host order.
        EXPECT_EQ(htonl(*parsed), networkOrder(text));
        EXPECT_EQ(formatIPv4Address(htonl(*parsed)), dotted);
    }
}

TEST(IPv4AddressText, ParsesDottedQuads)
{
    // The first part ends up in the highest byte: 192, 168, 1 and 37 are C0, A8, 01 and 25 in
    // hexadecimal, hence 0xC0A80125.
    const std::pair<QString, quint32> cases[] = {
        {u"192.168.1.37"_s, 0xC0A8'0125u},
        {u"1.2.3.4"_s, 0x0102'0304u},
        {u"255.255.255.255"_s, 0xFFFF'FFFFu},
        {u"010.0.0.001"_s, 0x0A00'0001u}, // leading zeros read as decimal
        {u"10..0.0.1"_s, 0x0A00'0001u}, // empty parts are dropped
        {u".1.2.3.4."_s, 0x0102'0304u},
    };
    for (const auto &[text, value] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(parseIPv4Address(text), std::optional<quint32>(value));
    }
}

TEST(IPv4AddressText, RefusesAnythingButFourBytes)
{
    // Four parts must remain once the empty ones are dropped: "..." leaves none, while "10..0.0.1"
    // in the test above leaves four. 99999999999 does not fit in 32 bits, so it would catch a
    // number that wraps round instead of being refused.
    const QString refused[] = {
        u""_s, u"..."_s, u"1.2.3"_s, u"1.2.3.4.5"_s, u"256.0.0.1"_s, u"1.2.3.1000"_s, u"1.2.3.99999999999"_s,
        u"1.2.3.-4"_s, u"a.b.c.d"_s, u"1.2.3.0x1"_s, u"1.2.3.4 "_s, u" 1.2.3.4"_s, u"1.2.3.4/24"_s,
        u"1.2.3.\u0664"_s, // an Arabic-Indic digit is no ASCII digit
    };
    for (const QString &text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(parseIPv4Address(text), std::nullopt);
    }
}

namespace {

// prefix.first .. prefix.last without prefix.skip, then `tail`.
QStringList hostRange(const QString &prefix, int first, int last, int skip, const QString &tail)
{
    // For 1 to 254 without 37 this gives 253 addresses, and the tail makes 254. The tail is the
    // interface's own address, which is expected after all the others.
    QStringList addresses;
    for (int host = first; host <= last; ++host) {
        if (host != skip)
            addresses.append(prefix + QString::number(host));
    }
    addresses.append(tail);
    return addresses;
}

} // namespace

TEST(IPv4SubnetHosts, ProbesTheSubnetCutToOneSlash24)
{
    struct Case {
        QString address;
        QString mask;
        QStringList expected;
    };
    const Case cases[] = {
        {u"192.168.1.37"_s, u"255.255.255.0"_s, hostRange(u"192.168.1."_s, 1, 254, 37, u"192.168.1.37"_s)},
        {u"10.0.0.5"_s, u"255.0.0.0"_s, hostRange(u"10.0.0."_s, 1, 254, 5, u"10.0.0.5"_s)},
        // A zero mask counts as the /24 around the address.
        {u"172.20.5.9"_s, u"0.0.0.0"_s, hostRange(u"172.20.5."_s, 1, 254, 9, u"172.20.5.9"_s)},
        {u"192.168.1.200"_s, u"255.255.255.128"_s, hostRange(u"192.168.1."_s, 129, 254, 200, u"192.168.1.200"_s)},
        {u"192.168.1.1"_s, u"255.255.255.252"_s, {u"192.168.1.2"_s, u"192.168.1.1"_s}},
        // The address is the network address of its /30: both hosts, then the address.
        {u"169.254.0.4"_s, u"255.255.255.252"_s, {u"169.254.0.5"_s, u"169.254.0.6"_s, u"169.254.0.4"_s}},
        // The address text is appended as given, leading zeros and all.
        {u"192.168.001.037"_s, u"255.255.255.0"_s, hostRange(u"192.168.1."_s, 1, 254, 37, u"192.168.001.037"_s)},
        {u"192.168.1.1"_s, u"255.255.255.254"_s, {}},
        {u"192.168.1.1"_s, u"255.255.255.255"_s, {}},
        {u"192.168.1.1"_s, u"255.0.255.0"_s, {}},
        {u"192.168.1.1"_s, u"0.255.255.255"_s, {}},
        {u"8.8.8.8"_s, u"255.255.255.0"_s, {}},
        {u"127.0.0.1"_s, u"255.0.0.0"_s, {}},
        {u"172.32.0.1"_s, u"255.255.255.0"_s, {}},
        {u"192.168.1.1"_s, u"255.255.255"_s, {}},
        {u"192.168.1.1"_s, u"/24"_s, {}},
        {u"192.168.1.1"_s, u""_s, {}},
        // A local name passes the host test but is no address to scan around.
        {u"studio.local"_s, u"255.255.255.0"_s, {}},
        {u"fe80::1"_s, u"255.255.255.0"_s, {}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE((row.address + u" / "_s + row.mask).toStdString());
        const QStringList result = subnetHostAddresses(row.address, row.mask);
        EXPECT_EQ(result, row.expected);
        EXPECT_LE(result.size(), 254);
    }
}
