// The set a search keeps of the targets it took: it must tell a repeat from a new target exactly
// as target equality does, whichever way it keeps each one.
#include "network/TimerDiscoveryTarget.h"

#include "tests/network/DiscoveryPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

using P = SharedTimerProvider;

// Give it only an endpoint that parses, since the optional result is dereferenced unchecked. A
// fallback that doesn't parse ends up as nullopt, just like an empty one, and the target then
// equals the one without a fallback.
TimerDiscoveryTarget target(P provider, const QString &endpoint, const QString &fallback = {})
{
    return TimerDiscoveryTarget {
        .provider = provider,
        .endpoint = *URL::fromText(endpoint),
        .fallbackEndpoint = fallback.isEmpty() ? std::nullopt : URL::fromText(fallback),
    };
}

// Provider, scheme, host text, port, path and fallback each have rows that differ in that part
// alone, so a set that dropped one of them when storing a target would report a repeat where a new
// target is expected. The repeats check the other direction, for IPv4 addresses, host names, IPv6
// addresses and targets with a fallback.
TEST(TimerDiscoveryTargetSet, TakesEachTargetOnceAndNothingElseAsARepeat)
{
    // The rows depend on their order, as each is judged against all rows above it. A false row
    // needs its equal earlier in the table, and a new row must not equal an earlier one. Some
    // repeats come several rows after their first, so remembering only the latest target would not
    // pass.
    const struct {
        TimerDiscoveryTarget target;
        bool isNew;
    } cases[] = {
        {target(P::proPresenter, u"http://10.1.2.3:1025"_s), true},
        {target(P::proPresenter, u"http://10.1.2.3:1025"_s), false},
        {target(P::companion, u"http://10.1.2.3:1025"_s), true},
        {target(P::proPresenter, u"http://10.1.2.3:50001"_s), true},
        {target(P::proPresenter, u"http://10.1.2.4:1025"_s), true},
        {target(P::proPresenter, u"http://10.1.3.3:1025"_s), true},
        {target(P::proPresenter, u"https://10.1.2.3:1025"_s), true},
        {target(P::proPresenter, u"tcp://10.1.2.3:1025"_s), true},
        {target(P::stagetimer, u"http://10.1.2.3:3000/v1"_s), true},
        {target(P::stagetimer, u"http://10.1.2.3:3000/api/v1"_s), true},
        {target(P::stagetimer, u"http://10.1.2.3:3000"_s), true},
        {target(P::stagetimer, u"http://10.1.2.3:3000/v1"_s), false},
        // Other spellings of one address are other targets.
        {target(P::ontime, u"http://10.1.2.3:4001"_s), true},
        {target(P::ontime, u"http://10.1.2.03:4001"_s), true},
        {target(P::ontime, u"HTTP://10.1.2.3:4001"_s), true},
        {target(P::ontime, u"http://10.1.2.3:04001"_s), true},
        {target(P::ontime, u"http://10.1.2.3:4001/"_s), true},
        {target(P::ontime, u"http://10.1.2.03:4001"_s), false},
        // A port past 65535 is no other target (70000 is 65536 + 4464).
        {target(P::ontime, u"http://10.1.2.3:70000"_s), true},
        {target(P::ontime, u"http://10.1.2.3:70000"_s), false},
        {target(P::ontime, u"http://10.1.2.3:4464"_s), true},
        {target(P::ontime, u"tcp://10.1.2.3:4464"_s), true},
        {target(P::ontime, u"http://10.1.2.3"_s), true},
        {target(P::ontime, u"http://10.1.2.3"_s), false},
        // A fallback makes another target; the same pair is a repeat.
        {target(P::sharedTimers, u"http://10.1.2.3:48920"_s), true},
        {target(P::sharedTimers, u"http://10.1.2.3:48920"_s, u"http://10.1.2.9:48920"_s), true},
        {target(P::sharedTimers, u"http://10.1.2.3:48920"_s, u"http://10.1.2.8:48920"_s), true},
        {target(P::sharedTimers, u"http://10.1.2.3:48920"_s, u"http://10.1.2.9:48920"_s), false},
        {target(P::sharedTimers, u"http://studio.local:48920"_s), true},
        {target(P::sharedTimers, u"http://studio.local:48920"_s), false},
        {target(P::proPresenter, u"http://[fe80::1]:1025"_s), true},
        {target(P::proPresenter, u"http://[fe80::1]:1025"_s), false},
        {target(P::proPresenter, u"http://0.0.0.0:0"_s), true},
        {target(P::proPresenter, u"http://255.255.255.255:65535"_s), true},
        {target(P::proPresenter, u"http://255.255.255.255:65535"_s), false},
    };
    // One set serves the whole table. A fresh set for each row would take every target as new.
    TimerDiscoveryTargetSet set;
    // insert returns true when the target was not yet in the set. The printed target tells which
    // row failed, as the rows have no labels.
    for (const auto &c : cases)
        EXPECT_EQ(set.insert(c.target), c.isNew) << ::testing::PrintToString(c.target);
}

} // namespace
} // namespace veltrane::testing
