// The Bonjour side of a search over a scripted Bonjour network: which services are recognised,
// what a resolution turns into (targets, their order, the host-name map), the per-search limits
// and what a stop ends.
#include "network/TimerDiscoveryBonjour.h"
#include "tests/network/DiscoveryPrinters.h"
#include "tests/support/FakeBonjourBrowser.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

using P = SharedTimerProvider;
using K = TimerBonjourService;

// The endpoint must be a text that parses, as the result is dereferenced unchecked. An empty
// fallback stands for no fallback.
TimerDiscoveryTarget target(P provider, const QString &endpoint, const QString &fallback = {})
{
    return TimerDiscoveryTarget {
        .provider = provider,
        .endpoint = *URL::fromText(endpoint),
        .fallbackEndpoint = fallback.isEmpty() ? std::nullopt : URL::fromText(fallback),
    };
}

// The type is kept as given, with or without its closing dot, so tests can use both spellings. A
// service to be answered has to be built with the same spelling as the published one.
BonjourService service(const QString &name, const QString &type)
{
    return BonjourService {name, type, u"local."_s};
}

TEST(TimerBonjourService, ClassifiesByTypeAndForHTTPByName)
{
    // Dots around the type do not matter, but its case and the protocol do: the upper-case and the
    // _udp forms are not recognised. The name decides for _http alone, so a printer there gives
    // nothing and "Studio Companion" under _ipp gives nothing either. A name that holds both words
    // counts as Companion.
    const struct {
        QString type;
        QString name;
        std::optional<K> kind;
    } cases[] = {
        {u"_proapiv1ws._tcp"_s, u"Booth"_s, K::proPresenter},
        {u"_proapiv1ws._tcp."_s, u"Booth"_s, K::proPresenter},
        {u"._airplay._tcp."_s, u"Booth"_s, K::proPresenterHost},
        {u"_companion-link._tcp"_s, u"Booth"_s, K::proPresenterHost},
        {u"_comp-sat-tcp._tcp"_s, u"Satellite"_s, K::companionSatellite},
        {u"_comp-sat-ws._tcp."_s, u"Satellite"_s, K::companionSatellite},
        {u"_http._tcp."_s, u"Studio Companion"_s, K::companionHTTP},
        {u"_http._tcp"_s, u"CAPACITIMER Stage"_s, K::capacitimer},
        {u"_http._tcp"_s, u"Capacitimer Companion"_s, K::companionHTTP},
        {u"_http._tcp"_s, u"Office Printer"_s, std::nullopt},
        {u"_veltrane._tcp."_s, u"Studio Mac"_s, K::sharedTimers},
        {u"_ipp._tcp"_s, u"Studio Companion"_s, std::nullopt},
        {u"_proapiv1ws._udp"_s, u"Booth"_s, std::nullopt},
        {u"_PROAPIV1WS._tcp"_s, u"Booth"_s, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classifyBonjourService(c.type, c.name), c.kind)
            << c.type.toStdString() << " " << c.name.toStdString();
}

class TimerDiscoveryBonjourTest : public ::testing::Test {
protected:
    // Declared before bonjour, which is built from its factory. Members are destroyed in reverse
    // order, so the network outlives the object that uses it.
    testing::FakeBonjourNetwork network;
    // The two numbers are the ProPresenter ports, tried in turn on a host that is known only by a
    // hint.
    TimerDiscoveryBonjour bonjour {network.factory()(), {1025, 50001}};

    // Each test begins with the search already running, so a published service is taken up at
    // once.
    void SetUp() override { bonjour.browse(); }

    // Browses `found`, answers its resolution and gives every queued target.
    QList<TimerDiscoveryTarget> resolve(const BonjourService &found, std::optional<BonjourResolution> resolution)
    {
        // Publishing must come first, because it is what starts the resolution that the next line
        // answers. The answer is false when no such resolution is running, for example for a
        // service already resolved in this search.
        network.publish(found.type, {found});
        EXPECT_TRUE(network.answer(found, std::move(resolution))) << found.name.toStdString();
        // The limit is far above what one service can give, so the queue is left empty and the
        // next call sees its own targets alone.
        return bonjour.takeTargets(1000);
    }
};

TEST_F(TimerDiscoveryBonjourTest, BrowsesTheSevenTypesInLocal)
{
    EXPECT_EQ(network.typesBrowsed(), TimerDiscoveryBonjour::browsedTypes);
    // The line above compares against the class's own list and would still pass if a type were
    // dropped from it. The fixed number catches that.
    EXPECT_EQ(network.typesBrowsed().size(), 7);
}

TEST_F(TimerDiscoveryBonjourTest, TurnsAResolvedServiceIntoTargets)
{
    const struct {
        const char *label;
        BonjourService found;
        BonjourResolution resolution;
        // The port depends on the kind of service. A satellite gives 8000 whatever it advertises,
        // be it 16622 or nothing. A host hint ignores its advertised 7000 and gives one target for
        // each ProPresenter port, in the order passed to the constructor. Other kinds need the
        // resolved port, so a missing port or 0 gives an empty list.
        QList<TimerDiscoveryTarget> targets;
    } cases[] = {
        {"IPv4 preferred", service(u"Booth"_s, u"_proapiv1ws._tcp."_s),
            {u"booth.local."_s, 50001, {u"fd00::5"_s, u"192.168.1.5"_s}},
            {target(P::proPresenter, u"http://192.168.1.5:50001"_s)}},
        {"IPv6 only: the first, bracketed", service(u"Booth6"_s, u"_proapiv1ws._tcp"_s),
            {u"booth6.local."_s, 1025, {u"fd00::5"_s, u"fd00::6"_s}},
            {target(P::proPresenter, u"http://[fd00::5]:1025"_s)}},
        {"public addresses dropped", service(u"Booth7"_s, u"_proapiv1ws._tcp"_s),
            {u"booth7.local."_s, 1025, {u"8.8.8.8"_s, u"192.168.1.7"_s}},
            {target(P::proPresenter, u"http://192.168.1.7:1025"_s)}},
        {"no private address: the host name", service(u"Studio Companion"_s, u"_http._tcp."_s),
            {u"Studio-PC.local."_s, 8000, {u"8.8.8.8"_s}}, {target(P::companion, u"http://studio-pc.local:8000"_s)}},
        {"neither address nor private name", service(u"Hall Companion"_s, u"_http._tcp"_s),
            {u"hall.example.com."_s, 8000, {u"8.8.8.8"_s}}, {}},
        {"capacitimer on its port", service(u"CAPACITIMER Stage"_s, u"_http._tcp"_s),
            {u"stage.local."_s, 80, {u"192.168.1.21"_s}}, {target(P::capacitimer, u"http://192.168.1.21:80"_s)}},
        {"a satellite always on 8000", service(u"Satellite"_s, u"_comp-sat-tcp._tcp"_s),
            {u"sat.local."_s, 16622, {u"192.168.1.22"_s}}, {target(P::companion, u"http://192.168.1.22:8000"_s)}},
        {"a satellite without a port", service(u"Satellite WS"_s, u"_comp-sat-ws._tcp"_s),
            {u"sat.local."_s, std::nullopt, {u"192.168.1.23"_s}},
            {target(P::companion, u"http://192.168.1.23:8000"_s)}},
        {"a host hint tries every ProPresenter port", service(u"Booth Mac"_s, u"_airplay._tcp"_s),
            {u"booth-mac.local."_s, 7000, {u"192.168.1.24"_s}},
            {target(P::proPresenter, u"http://192.168.1.24:1025"_s),
                target(P::proPresenter, u"http://192.168.1.24:50001"_s)}},
        {"no port", service(u"Booth8"_s, u"_proapiv1ws._tcp"_s), {u"booth8.local."_s, std::nullopt, {u"192.168.1.8"_s}},
            {}},
        {"port 0", service(u"Booth9"_s, u"_proapiv1ws._tcp"_s), {u"booth9.local."_s, 0, {u"192.168.1.9"_s}}, {}},
        {"sharing: the name, the address as fallback", service(u"Studio Mac"_s, u"_veltrane._tcp."_s),
            {u"Studio-Mac.local."_s, 48920, {u"192.168.1.20"_s}},
            {target(P::sharedTimers, u"http://studio-mac.local:48920"_s, u"http://192.168.1.20:48920"_s)}},
        {"sharing without a private name", service(u"Office Mac"_s, u"_veltrane._tcp"_s),
            {u"office.example.com."_s, 48920, {u"192.168.1.25"_s}},
            {target(P::sharedTimers, u"http://192.168.1.25:48920"_s)}},
        {"sharing with a name only", service(u"Hall Mac"_s, u"_veltrane._tcp"_s), {u"hall-mac.local"_s, 48920, {}},
            {target(P::sharedTimers, u"http://hall-mac.local:48920"_s)}},
    };
    // All rows run in one search, where a service is resolved once. A new row therefore needs a
    // name and type not used above, or its resolution will not start.
    for (const auto &c : cases)
        EXPECT_EQ(resolve(c.found, c.resolution), c.targets) << c.label;
    EXPECT_TRUE(network.resolutionsRunning().isEmpty());
    EXPECT_FALSE(bonjour.hasPendingResolutions());
}

TEST_F(TimerDiscoveryBonjourTest, ProPresenterAndSharingTargetsJumpTheQueueTogether)
{
    // Published and answered in the same order, with the two urgent services last, so a change of
    // order in the result can come only from the queue.
    network.publish(u"_http._tcp."_s, {service(u"Studio Companion"_s, u"_http._tcp."_s)});
    network.publish(u"_airplay._tcp."_s, {service(u"Booth Mac"_s, u"_airplay._tcp."_s)});
    network.publish(u"_proapiv1ws._tcp."_s, {service(u"Booth"_s, u"_proapiv1ws._tcp."_s)});
    network.publish(u"_veltrane._tcp."_s, {service(u"Studio Mac"_s, u"_veltrane._tcp."_s)});
    EXPECT_TRUE(bonjour.hasPendingResolutions());

    // These resolutions carry no host name, so the sharing target also falls back to its plain
    // address.
    network.answer(service(u"Studio Companion"_s, u"_http._tcp."_s), BonjourResolution {{}, 8000, {u"10.0.0.1"_s}});
    // Port 0 does no harm here, since a host hint does not use the advertised port.
    network.answer(service(u"Booth Mac"_s, u"_airplay._tcp."_s), BonjourResolution {{}, 0, {u"10.0.0.2"_s}});
    network.answer(service(u"Booth"_s, u"_proapiv1ws._tcp."_s), BonjourResolution {{}, 1025, {u"10.0.0.3"_s}});
    network.answer(service(u"Studio Mac"_s, u"_veltrane._tcp."_s), BonjourResolution {{}, 48920, {u"10.0.0.4"_s}});
    EXPECT_FALSE(bonjour.hasPendingResolutions());

    // The two services answered last come out first. Taking just two also shows that the limit
    // holds and that the rest stay queued.
    EXPECT_EQ(bonjour.takeTargets(2),
        (QList {
            target(P::sharedTimers, u"http://10.0.0.4:48920"_s), target(P::proPresenter, u"http://10.0.0.3:1025"_s)}));
    // The rest follow in the order of their answers. The Booth Mac targets are for ProPresenter as
    // well, but they come from a mere hint and so do not jump ahead.
    EXPECT_EQ(bonjour.takeTargets(32),
        (QList {target(P::companion, u"http://10.0.0.1:8000"_s), target(P::proPresenter, u"http://10.0.0.2:1025"_s),
            target(P::proPresenter, u"http://10.0.0.2:50001"_s)}));
    // Taking removes: a target is handed out once.
    EXPECT_TRUE(bonjour.takeTargets(32).isEmpty());
}

TEST_F(TimerDiscoveryBonjourTest, KeepsTheFirstLocalNameOfEachPrivateAddress)
{
    // The public address gets no entry, and the upper-case IPv6 address is stored in lower case.
    // Lookups have to use that form.
    resolve(service(u"Studio Mac"_s, u"_veltrane._tcp."_s),
        BonjourResolution {u"Studio-Mac.local."_s, 48920, {u"192.168.1.20"_s, u"FD00::20"_s, u"8.8.8.8"_s}});
    resolve(service(u"Studio Mac"_s, u"_airplay._tcp."_s),
        BonjourResolution {u"other-name.local."_s, 7000, {u"192.168.1.20"_s, u"192.168.1.30"_s}});
    // Neither this name nor the bare "laptop" below ends in .local, so their addresses stay out of
    // the map although they are private.
    resolve(service(u"Printer Companion"_s, u"_http._tcp."_s),
        BonjourResolution {u"printer.example.com."_s, 80, {u"192.168.1.40"_s}});
    resolve(service(u"Laptop Companion"_s, u"_http._tcp."_s), BonjourResolution {u"laptop"_s, 80, {u"192.168.1.41"_s}});
    const QHash<QString, QString> expected {
        {u"192.168.1.20"_s, u"studio-mac.local"_s},
        {u"fd00::20"_s, u"studio-mac.local"_s},
        {u"192.168.1.30"_s, u"other-name.local"_s},
    };
    EXPECT_EQ(bonjour.hostnames(), expected);
}

TEST_F(TimerDiscoveryBonjourTest, ResolvesEachServiceOncePerSearchWithinTheLimits)
{
    // 40 companions and 30 satellites make 70 ordinary services against a limit of 64, so the
    // limit falls among the satellites.
    QList<BonjourService> companions;
    for (int i = 1; i <= 40; ++i)
        companions.append(service(u"Companion %1"_s.arg(i), u"_http._tcp."_s));
    QList<BonjourService> satellites;
    for (int i = 1; i <= 30; ++i)
        satellites.append(service(u"Satellite %1"_s.arg(i), u"_comp-sat-tcp._tcp."_s));
    QList<BonjourService> macs;
    for (int i = 1; i <= 40; ++i)
        macs.append(service(u"Mac %1"_s.arg(i), u"_airplay._tcp."_s));
    // The order of these calls decides who gets a place: all 40 companions, then the first 24
    // satellites. The hosts are counted apart, so a full ordinary quota does not shut them out.
    network.publish(u"_http._tcp."_s, companions);
    network.publish(u"_comp-sat-tcp._tcp."_s, satellites);
    network.publish(u"_airplay._tcp."_s, macs);

    const QList<BonjourService> asked = network.resolutionsAsked();
    ASSERT_EQ(asked.size(), 64 + 32);
    // Index 63 is the 64th request, and 40 + 24 = 64 makes it the 24th satellite, at index 23.
    EXPECT_EQ(asked[63], satellites[23]) << "the 64th ordinary service is resolved";
    EXPECT_FALSE(asked.contains(satellites[24])) << "the 65th is not";
    // 40 hosts are offered and 32 taken, so indexes 0 to 31 are asked for.
    EXPECT_TRUE(asked.contains(macs[31]));
    EXPECT_FALSE(asked.contains(macs[32])) << "the 33rd host hint is not";
    // Each resolution is given 4 s, after which the browser is to report a failure.
    for (const Duration limit : network.limitsAsked())
        EXPECT_EQ(limit, Duration(4.0));

    // A failed resolution keeps its key: the service is not tried again in this search.
    network.answer(companions[0], std::nullopt);
    // The same set comes in again, as a browse hands over the whole set after a change. The count
    // must stay at 96.
    network.publish(u"_http._tcp."_s, companions);
    EXPECT_EQ(network.resolutionsAsked().size(), 64 + 32);
}

TEST_F(TimerDiscoveryBonjourTest, AMacAdvertisingTwoHostTypesIsResolvedTwice)
{
    const BonjourResolution mac {u"booth-mac.local."_s, 7000, {u"192.168.1.24"_s}};
    // The type is part of what marks a service as already seen. The same name under another type
    // is therefore resolved anew.
    const QList<TimerDiscoveryTarget> once = resolve(service(u"Booth Mac"_s, u"_airplay._tcp."_s), mac);
    const QList<TimerDiscoveryTarget> twice = resolve(service(u"Booth Mac"_s, u"_companion-link._tcp."_s), mac);
    EXPECT_EQ(network.resolutionsAsked().size(), 2);
    // One host gives two targets, for ports 1025 and 50001.
    EXPECT_EQ(once.size(), 2);
    // The second resolution gives the same targets again, so whoever takes them must expect
    // repeats.
    EXPECT_EQ(once, twice);
}

TEST_F(TimerDiscoveryBonjourTest, AfterAStopNothingStartsAndLateAnswersAreIgnored)
{
    const BonjourService booth = service(u"Booth"_s, u"_proapiv1ws._tcp."_s);
    const BonjourService studio = service(u"Studio Mac"_s, u"_veltrane._tcp."_s);
    // Sets up the first of three states that the stop has to deal with: a finished service whose
    // targets are taken and whose host name is on record.
    resolve(studio, BonjourResolution {u"studio-mac.local."_s, 48920, {u"192.168.1.20"_s}});
    // The second state is a resolution still running, as this one is left without an answer.
    network.publish(u"_proapiv1ws._tcp."_s, {booth});
    network.publish(u"_http._tcp."_s, {service(u"Studio Companion"_s, u"_http._tcp."_s)});
    // The third is a target that waits in the queue and has not been taken.
    network.answer(service(u"Studio Companion"_s, u"_http._tcp."_s), BonjourResolution {{}, 8000, {u"10.0.0.1"_s}});

    bonjour.stop();
    EXPECT_TRUE(network.typesBrowsed().isEmpty());
    EXPECT_TRUE(network.resolutionsRunning().isEmpty());
    EXPECT_FALSE(bonjour.hasPendingResolutions());
    // The companion's target was ready but is dropped, so a stopped search hands out nothing from
    // before.
    EXPECT_TRUE(bonjour.takeTargets(32).isEmpty());
    // False means that the network has no running resolution left to take the answer.
    EXPECT_FALSE(network.answer(booth, BonjourResolution {{}, 1025, {u"10.0.0.3"_s}}));
    EXPECT_EQ(bonjour.hostnames().value(u"192.168.1.20"_s), u"studio-mac.local"_s) << "the names stay";

    // Called directly, because after the stop no browse is left to deliver it. It stands for a
    // result that was already on its way.
    bonjour.handleResults({service(u"Late Companion"_s, u"_http._tcp."_s)});
    // The three are Studio Mac, Booth and Studio Companion, all asked for before the stop.
    EXPECT_EQ(network.resolutionsAsked().size(), 3);
    EXPECT_TRUE(bonjour.takeTargets(32).isEmpty());
}

} // namespace
} // namespace veltrane
