// Bonjour browsing and resolution on Avahi's DNS-SD library, and discovery's Bonjour side over
// it, against services that avahi-publish registers with the test run's avahi-daemon
// (tests/with-avahi.sh), whose host is "veltrane-test.local" (or "veltrane-test-2.local" and on,
// when the daemon met its own announcement as a conflict and renamed itself): what a browse hands over, what a
// resolution gives, the limit on the injected clock, that stopping leaves no reference (no
// descriptor) behind, and which published services become which targets.
//
// Here rather than with the platform tests: a platform test points the process's system bus
// elsewhere, and libdbus keeps the first address it read for the life of the process.
#include "network/TimerDiscoveryBonjour.h"
#include "platform/Clock.h"
#include "platform/DNSServiceBonjourBrowser.h"
#include "tests/network/DiscoveryPrinters.h"
#include "tests/support/AvahiPublisher.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace veltrane::testing {
namespace {

// The test daemon's host name, with or without the suffix a renaming after a conflict adds.
bool isTestDaemonHost(const QString &host)
{
    static const QRegularExpression form(u"^veltrane-test(-[0-9]+)?\\.local\\.?$"_s);
    return form.match(host).hasMatch();
}

bool contains(const QList<BonjourService> &services, const QString &name)
{
    return std::any_of(
        services.begin(), services.end(), [&name](const BonjourService &service) { return service.name == name; });
}

qsizetype openDescriptors()
{
    return QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
}

class BonjourBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!avahiIsRunning())
            GTEST_SKIP() << "needs the avahi-daemon of tests/with-avahi.sh";
    }

    AvahiPublisher publisher;
};

TEST_F(BonjourBrowserTest, HandsOverTheWholeResultSetAndResolvesHostPortAndAddresses)
{
    DNSServiceBonjourBrowser browser(SystemClock::shared());
    QList<BonjourService> results;
    int deliveries = 0;
    auto browse = browser.browse(u"_http._tcp"_s, u"local."_s, [&](const QList<BonjourService> &set) {
        results = set;
        ++deliveries;
    });
    publisher.publish(u"Studio Companion"_s, u"_http._tcp"_s, 8123);
    publisher.publish(u"Office Printer"_s, u"_http._tcp"_s, 8125);
    ASSERT_TRUE(processEventsUntil(
        [&] { return contains(results, u"Studio Companion"_s) && contains(results, u"Office Printer"_s); }, 10s));
    const BonjourService companion
        = *std::find_if(results.begin(), results.end(), [](const auto &s) { return s.name == u"Studio Companion"_s; });
    EXPECT_EQ(QStringView(companion.type).chopped(companion.type.endsWith(u'.') ? 1 : 0), u"_http._tcp"_s);
    EXPECT_TRUE(companion.domain.startsWith(u"local"_s));

    std::optional<std::optional<BonjourResolution>> resolved;
    std::unique_ptr<BonjourOperation> resolve;
    resolve = browser.resolve(companion, 4s, [&](std::optional<BonjourResolution> resolution) {
        resolved = std::move(resolution);
        resolve.reset(); // a handler may end its own operation
    });
    ASSERT_TRUE(processEventsUntil([&] { return resolved.has_value(); }, 10s));
    ASSERT_TRUE(*resolved);
    const BonjourResolution &resolution = **resolved;
    EXPECT_TRUE(isTestDaemonHost(resolution.hostName.toLower()) && resolution.hostName.endsWith(u'.'))
        << resolution.hostName.toStdString();
    EXPECT_EQ(resolution.port, 8123) << "the port arrives in network byte order";
    // The namespace's addresses: 192.168.77.1-9 on lo, 10.77.0.1 and .2 on the veth pair; now and
    // then the daemon also answers its host's loopback ::1 (it is the namespace's own lo).
    ASSERT_FALSE(resolution.addresses.isEmpty());
    for (const QString &address : resolution.addresses)
        EXPECT_TRUE(address.startsWith(u"192.168.77."_s) || address.startsWith(u"10.77.0."_s) || address == u"::1"_s)
            << address.toStdString();
    EXPECT_TRUE(std::any_of(resolution.addresses.begin(), resolution.addresses.end(), [](const QString &address) {
        return address.startsWith(u"192.168.77."_s) || address.startsWith(u"10.77.0."_s);
    })) << "one of the namespace's IPv4 addresses";

    publisher.withdraw();
    ASSERT_TRUE(processEventsUntil([&] { return results.isEmpty(); }, 10s)) << "a removal hands over the smaller set";
    EXPECT_GE(deliveries, 2);
}

TEST_F(BonjourBrowserTest, AResolutionThatNeverAnswersFailsAtItsLimitOnTheClock)
{
    VirtualClock clock;
    DNSServiceBonjourBrowser browser(clock);
    std::optional<std::optional<BonjourResolution>> resolved;
    auto resolve = browser.resolve({u"Nobody Here"_s, u"_http._tcp."_s, u"local."_s}, 4s,
        [&](std::optional<BonjourResolution> resolution) { resolved = std::move(resolution); });
    processEventsFor(200ms);
    clock.advance(3.9s);
    processEventsFor(50ms);
    EXPECT_FALSE(resolved.has_value());
    clock.advance(0.1s);
    ASSERT_TRUE(processEventsUntil([&] { return resolved.has_value(); }, 5s));
    EXPECT_FALSE(*resolved);
}

TEST_F(BonjourBrowserTest, StoppingDeallocatesEveryReference)
{
    publisher.publish(u"Booth"_s, u"_proapiv1ws._tcp"_s, 50001);
    const qsizetype before = openDescriptors();
    {
        DNSServiceBonjourBrowser browser(SystemClock::shared());
        std::vector<std::unique_ptr<BonjourOperation>> operations;
        QList<BonjourService> found;
        for (const QString &type : {u"_proapiv1ws._tcp"_s, u"_airplay._tcp"_s, u"_http._tcp"_s})
            operations.push_back(browser.browse(type, u"local."_s, [&found](const QList<BonjourService> &set) {
                for (const BonjourService &service : set)
                    if (!found.contains(service))
                        found.append(service);
            }));
        ASSERT_TRUE(processEventsUntil([&] { return contains(found, u"Booth"_s); }, 10s));
        EXPECT_GT(openDescriptors(), before);
        // One resolution still running (queries open) and one that never answers.
        bool called = false;
        operations.push_back(browser.resolve(found.first(), 4s, [&called](auto) { called = true; }));
        operations.push_back(
            browser.resolve({u"Nobody Here"_s, u"_http._tcp."_s, u"local."_s}, 4s, [&called](auto) { called = true; }));
        operations.clear();
        processEventsFor(100ms);
        EXPECT_FALSE(called) << "no handler after its operation ended";
    }
    EXPECT_EQ(openDescriptors(), before);
}

// The namespace's addresses: 192.168.77.1-9 on lo, 10.77.0.1 and .2 on the veth pair.
bool isTestHostAddress(const QString &host)
{
    return host.startsWith(u"192.168.77."_s) || host.startsWith(u"10.77.0."_s);
}

// A target of `provider` on one of the test host's addresses at `port`.
bool hasTarget(const QList<TimerDiscoveryTarget> &targets, SharedTimerProvider provider, int port)
{
    return std::any_of(targets.begin(), targets.end(), [&](const TimerDiscoveryTarget &target) {
        return target.provider == provider && isTestHostAddress(target.endpoint.host())
            && target.endpoint.absoluteString() == u"http://"_s + target.endpoint.host() + u':' + QString::number(port)
            && !target.fallbackEndpoint;
    });
}

TEST_F(BonjourBrowserTest, PublishedServicesBecomeDiscoveryTargets)
{
    publisher.publish(u"Studio Companion"_s, u"_http._tcp"_s, 8123);
    publisher.publish(u"CAPACITIMER Stage"_s, u"_http._tcp"_s, 8124);
    publisher.publish(u"Office Printer"_s, u"_http._tcp"_s, 8125);
    publisher.publish(u"Satellite"_s, u"_comp-sat-tcp._tcp"_s, 9999);

    TimerDiscoveryBonjour bonjour(std::make_unique<DNSServiceBonjourBrowser>(SystemClock::shared()), {1025, 50001});
    bonjour.browse();
    ASSERT_TRUE(processEventsUntil(
        [&bonjour] { return bonjour.targets().size() == 3 && !bonjour.hasPendingResolutions(); }, 15s));
    // Published after the others have resolved, so that its place in the queue shows.
    publisher.publish(u"Studio Mac"_s, u"_veltrane._tcp"_s, 48921);
    ASSERT_TRUE(processEventsUntil(
        [&bonjour] { return bonjour.targets().size() == 4 && !bonjour.hasPendingResolutions(); }, 15s));

    const QList<TimerDiscoveryTarget> targets = bonjour.targets();
    const TimerDiscoveryTarget &sharing = targets.first();
    EXPECT_EQ(sharing.provider, SharedTimerProvider::sharedTimers);
    ASSERT_TRUE(sharing.fallbackEndpoint);
    const QString fallbackHost = sharing.fallbackEndpoint->host();
    EXPECT_TRUE(isTestHostAddress(fallbackHost)) << fallbackHost.toStdString();
    EXPECT_EQ(sharing.fallbackEndpoint->port(), 48921);
    const QString daemonHost = bonjour.hostnames().value(fallbackHost);
    EXPECT_TRUE(isTestDaemonHost(daemonHost) && !daemonHost.endsWith(u'.')) << daemonHost.toStdString();
    EXPECT_EQ(sharing.endpoint.absoluteString(), u"http://%1:48921"_s.arg(daemonHost));

    const QList<TimerDiscoveryTarget> rest = targets.mid(1);
    EXPECT_TRUE(hasTarget(rest, SharedTimerProvider::companion, 8123)) << ::testing::PrintToString(targets);
    EXPECT_TRUE(hasTarget(rest, SharedTimerProvider::capacitimer, 8124)) << ::testing::PrintToString(targets);
    EXPECT_TRUE(hasTarget(rest, SharedTimerProvider::companion, 8000)) << ::testing::PrintToString(targets);
    for (const TimerDiscoveryTarget &target : targets)
        EXPECT_NE(target.endpoint.port(), 8125) << "the printer gives nothing";

    bonjour.stop();
    publisher.publish(u"Hall Companion"_s, u"_http._tcp"_s, 8126);
    processEventsFor(1500ms);
    EXPECT_TRUE(bonjour.targets().isEmpty());
    EXPECT_FALSE(bonjour.hasPendingResolutions()) << "after the stop a new service starts nothing";
}

} // namespace
} // namespace veltrane::testing
