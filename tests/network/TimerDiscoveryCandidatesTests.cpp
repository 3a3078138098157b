// A nearby-source search's candidates: the ProPresenter ports, the candidate order and the hosts.
#include "network/TimerDiscoveryCandidates.h"

#include "BuildSettings.h"
#include "tests/network/DiscoveryTestRecords.h"
#include "tests/support/QtPrinters.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

using P = SharedTimerProvider;

// The user port and the saved ports share three places, the saved ones read from the end of the
// list. With user port 1025 and 7000 saved last, that gives 1025, 7000 and 9000, and 8080 is left
// out. Then 1025 and 50001 follow unless already present, so there are five ports at most.
TEST(TimerDiscoveryCandidates, ProPresenterPortsAreTheUserPortSavedPortsThenTheUsualOnes)
{
    // A saved endpoint with no written port adds nothing, not even HTTP's default 80.
    const struct {
        const char *label;
        std::optional<int> userPort;
        QStringList savedProPresenters;
        QList<int> ports;
    } cases[] = {
        {"nothing saved", std::nullopt, {}, {1025, 50001}},
        {"three at most from the library's end", 1025,
            {u"http://10.0.0.1:1025"_s, u"http://10.0.0.2:8080"_s, u"http://10.0.0.3:9000"_s,
                u"http://10.0.0.4:7000"_s},
            {1025, 7000, 9000, 50001}},
        {"no port written", std::nullopt, {u"http://10.0.0.1"_s}, {1025, 50001}},
        {"the usual ones last", 50001, {u"http://10.0.0.1:1025"_s}, {50001, 1025}},
        {"five at most", 1, {u"http://10.0.0.1:3"_s, u"http://10.0.0.2:2"_s}, {1, 2, 3, 1025, 50001}},
    };
    for (const auto &c : cases) {
        // An Ontime source leads the list in every case. Its port 1234 must not turn up, as only
        // ProPresenter sources lend their ports.
        QList<SharedTimerSource> sources {sourceAt(P::ontime, u"http://10.0.0.9:1234"_s)};
        for (const QString &endpoint : c.savedProPresenters)
            sources.append(sourceAt(P::proPresenter, endpoint));
        EXPECT_EQ(TimerDiscoveryCandidates::proPresenterPorts(c.userPort, sources), c.ports) << c.label;
    }
}

TEST(TimerDiscoveryCandidates, SavedSourcesThisMachineThenEveryHostWithEveryProvider)
{
    const QList<SharedTimerSource> sources {
        sourceAt(P::stagetimer, u"https://"_s + QString::fromUtf8(build::stagetimerCloudHost) + u"/v1"_s),
        sourceAt(P::resi, u"http://10.1.2.2:9999"_s),
        sourceAt(P::stagetimer, u"http://10.1.2.2:3000/v1"_s),
    };
    const QList<DiscoveryIPv4Interface> interfaces {interfaceOn("10.1.2.1", "255.255.255.252")};
    EXPECT_EQ(endpointsOf(TimerDiscoveryCandidates::all(sources, 50001, interfaces, {1025, 50001})),
        (QStringList {
            u"stagetimer http://10.1.2.2:3000/v1"_s,
            u"companion http://127.0.0.1:8000"_s,
            u"proPresenter http://127.0.0.1:50001"_s,
            u"proPresenter http://10.1.2.1:50001"_s,
            u"proPresenter http://10.1.2.2:1025"_s,
            u"proPresenter http://10.1.2.2:50001"_s,
            u"ontime http://10.1.2.2:4001"_s,
            u"cueTimer tcp://10.1.2.2:31601"_s,
            u"capacitimer http://10.1.2.2:80"_s,
            // Stagetimer at the bare host is the saved source again (its API is under /v1).
            u"companion http://10.1.2.2:8000"_s,
            u"proPresenter http://10.1.2.1:1025"_s,
            u"ontime http://10.1.2.1:4001"_s,
            u"cueTimer tcp://10.1.2.1:31601"_s,
            u"capacitimer http://10.1.2.1:80"_s,
            u"stagetimer http://10.1.2.1:3000/v1"_s,
            u"companion http://10.1.2.1:8000"_s,
        }));

    // A stage port that is absent, zero or above 65535 must add no ProPresenter target on this
    // machine.
    for (const std::optional<int> stagePort :
        {std::optional<int>(), std::optional<int>(0), std::optional<int>(70000)}) {
        const QStringList listed = endpointsOf(TimerDiscoveryCandidates::all({}, stagePort, interfaces, {1025, 50001}));
        EXPECT_FALSE(listed.join(u' ').contains(u"proPresenter http://127.0.0.1"_s)) << stagePort.value_or(-1);
        // Companion on this machine plus seven targets on each of the two hosts makes 15.
        EXPECT_EQ(listed.size(), 15) << stagePort.value_or(-1);
    }
}

TEST(TimerDiscoveryCandidates, HostsAreSavedOnesInterfacesThenSubnetsInterleavedUpTo512)
{
    // The loopback address and the Resi host yield no candidate. The other two keep their saved
    // order.
    const QList<SharedTimerSource> sources {
        sourceAt(P::proPresenter, u"http://127.0.0.1:1025"_s),
        sourceAt(P::ontime, u"http://studio.local:4001"_s),
        sourceAt(P::resi, u"http://10.9.9.9"_s),
        sourceAt(P::capacitimer, u"http://192.168.5.10:80"_s),
    };
    const QList<DiscoveryIPv4Interface> two {
        interfaceOn("10.1.2.1", "255.255.255.252"), interfaceOn("192.168.5.9", "255.255.255.248", "wlan0")};
    EXPECT_EQ(discoveryCandidateHosts(two, sources),
        (QStringList {u"studio.local"_s, u"192.168.5.10"_s, u"10.1.2.1"_s, u"192.168.5.9"_s, u"10.1.2.2"_s,
            u"192.168.5.11"_s, u"192.168.5.12"_s, u"192.168.5.13"_s, u"192.168.5.14"_s}));

    // Three /24s (a wider subnet is cut to its /24) hold 762 hosts.
    const QList<DiscoveryIPv4Interface> wide {interfaceOn("10.1.2.1", "255.255.0.0"),
        interfaceOn("192.168.5.9", "255.255.255.0", "wlan0"), interfaceOn("172.16.0.5", "255.255.255.0", "eth1")};
    const QStringList hosts = discoveryCandidateHosts(wide, {});
    ASSERT_EQ(hosts.size(), 512);
    EXPECT_EQ(hosts.mid(0, 6),
        (QStringList {
            u"10.1.2.1"_s, u"192.168.5.9"_s, u"172.16.0.5"_s, u"10.1.2.2"_s, u"192.168.5.1"_s, u"172.16.0.1"_s}));
    // The three interface addresses leave 509 places: 169 full rounds over the three subnets and
    // two hosts more. The last is thus the 170th of the second subnet, which is .171 and not .170
    // because its own .9 was taken out beforehand.
    EXPECT_EQ(hosts.last(), u"192.168.5.171"_s);
    EXPECT_EQ(QSet<QString>(hosts.begin(), hosts.end()).size(), 512);
}

} // namespace
} // namespace veltrane::testing
