#include "model/SharedTimerAction.h"
#include "model/SharedTimerMetric.h"
#include "model/SharedTimerProvider.h"
#include "model/SharedTimerState.h"
#include "model/SourceConnection.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <QSet>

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
