#include "model/SharedTimerAction.h"
#include "model/SharedTimerMetric.h"
#include "model/SharedTimerProvider.h"
#include "model/SharedTimerState.h"
#include "model/SourceConnection.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <QSet>

#include <set>
#include <vector>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

template <typename E> QStringList rawValues()
{
    QStringList texts;
    for (const E value : allCases<E>())
        texts.append(rawValue(value));
    return texts;
}

template <typename E> void expectRoundTrips()
{
    QSet<E> seen;
    for (const E value : allCases<E>()) {
        EXPECT_EQ(fromRawValue<E>(rawValue(value)), value) << qPrintable(rawValue(value));
        EXPECT_EQ(json::readEnumeration<E>(json::enumToJSON(value)), value);
        seen.insert(value);
    }
    EXPECT_EQ(std::size_t(seen.size()), allCases<E>().size());
}

} // namespace

TEST(TimerEnumerations, RawValuesAreTheCaseNamesInDeclarationOrder)
{
    EXPECT_EQ(rawValues<SharedTimerProvider>(),
        (QStringList {u"planningCenter"_s, u"proPresenter"_s, u"ontime"_s, u"stagetimer"_s, u"cueTimer"_s,
            u"capacitimer"_s, u"companion"_s, u"resi"_s, u"sharedTimers"_s}));
    EXPECT_EQ(allCases<SharedTimerProvider>().front(), SharedTimerProvider::planningCenter);
    EXPECT_EQ(allCases<SharedTimerProvider>().back(), SharedTimerProvider::sharedTimers);
    EXPECT_EQ(rawValues<SharedTimerState>(),
        (QStringList {u"running"_s, u"paused"_s, u"stopped"_s, u"overtime"_s, u"unknown"_s}));
    EXPECT_EQ(rawValues<SharedTimerMetric>(),
        (QStringList {u"remaining"_s, u"elapsed"_s, u"playbackRemaining"_s, u"duration"_s, u"unknown"_s}));
    EXPECT_EQ(
        rawValues<SharedTimerAction>(), (QStringList {u"start"_s, u"pause"_s, u"stop"_s, u"reset"_s, u"adjust"_s}));
    EXPECT_EQ(rawValues<SourceConnection>(), (QStringList {u"connecting"_s, u"live"_s, u"suspended"_s, u"stale"_s}));
}

TEST(TimerEnumerations, RawValuesRoundTripAndMatchExactly)
{
    expectRoundTrips<SharedTimerProvider>();
    expectRoundTrips<SharedTimerState>();
    expectRoundTrips<SharedTimerMetric>();
    expectRoundTrips<SharedTimerAction>();
    expectRoundTrips<SourceConnection>();

    EXPECT_FALSE(fromRawValue<SharedTimerProvider>(u"ProPresenter"));
    EXPECT_FALSE(fromRawValue<SharedTimerState>(u"Running"));
    EXPECT_FALSE(fromRawValue<SharedTimerAction>(u"start "));
    EXPECT_FALSE(fromRawValue<SourceConnection>(u""));
    EXPECT_THROW(json::readEnumeration<SharedTimerProvider>(QJsonValue(u"zoom"_s)), json::DecodingError);
}

// The readings' set of actions stands in for a std::set of them: the same members, order, sizes
// and answers for every subset, whatever order they were added in.
TEST(TimerEnumerations, ASetOfActionsBehavesAsAStdSetOfThem)
{
    constexpr auto actions = allCases<SharedTimerAction>();
    for (unsigned subset = 0; subset < 1U << actions.size(); ++subset) {
        std::set<SharedTimerAction> expected;
        SharedTimerActions set;
        for (std::size_t i = actions.size(); i-- > 0;) {
            if (subset & (1U << i)) {
                expected.insert(actions[i]);
                EXPECT_TRUE(set.insert(actions[i]));
                EXPECT_FALSE(set.insert(actions[i]));
            }
        }
        EXPECT_EQ(std::vector(set.begin(), set.end()), std::vector(expected.begin(), expected.end())) << subset;
        EXPECT_EQ(set, SharedTimerActions(expected)) << subset;
        EXPECT_EQ(set.size(), expected.size());
        EXPECT_EQ(set.empty(), expected.empty());
        for (const SharedTimerAction action : actions) {
            EXPECT_EQ(set.count(action), expected.count(action));
            SharedTimerActions without = set;
            EXPECT_EQ(without.erase(action), expected.count(action));
            std::set<SharedTimerAction> expectedWithout = expected;
            expectedWithout.erase(action);
            EXPECT_EQ(without, SharedTimerActions(expectedWithout)) << subset;
        }
    }
    EXPECT_NE(SharedTimerActions {SharedTimerAction::start}, SharedTimerActions {SharedTimerAction::stop});
}
