// The whole road of a ProPresenter source: the store connects it through a real ProviderConnection,
// the stand-in answers over HTTP, and the store's snapshots, failure text and restart follow.
#include "tests/readers/StoreRoadFixture.h"

#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "readers/ProviderConnection.h"
#include "tests/readers/ProPresenterStandIn.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

class ProPresenterStoreRoad : public StoreRoadFixture {
protected:
    ProPresenterStandIn standIn {QHostAddress(u"192.168.77.4"_s)};

    void activateWith(const SharedTimerSource &source)
    {
        StoreRoadFixture::activateWith(source, [this](const SharedTimerSource &s) {
            return std::make_shared<ProviderConnection>(s, &secrets,
                std::make_shared<TimerReadHTTP>(makeTimerSession(clock)), nullptr, nullptr, CompanionReaderFactory(),
                clock);
        });
    }
};

} // namespace

TEST_F(ProPresenterStoreRoad, ASourceGoesLiveGoesStaleWhenItsComputerStopsAndComesBackAfterTheRestartDelay)
{
    const SharedTimerSource source = makeSource(SharedTimerProvider::proPresenter, standIn.endpoint(), u"Stage"_s);
    activateWith(source);
    ASSERT_TRUE(waitFor(source, SourceConnection::live));
    ASSERT_TRUE(processEventsUntil([&] { return store->computerNames().contains(source.id); }));
    EXPECT_EQ(store->computerNames().value(source.id), u"Stage Mac"_s);

    const QList<WatchTimerSnapshot> snapshots = store->snapshots();
    ASSERT_EQ(snapshots.size(), 3);
    QStringList names;
    for (const WatchTimerSnapshot &snapshot : snapshots) {
        names.append(snapshot.name);
        EXPECT_EQ(snapshot.sourceID, source.id);
        EXPECT_TRUE(snapshot.sourceConnected);
        EXPECT_TRUE(snapshot.isFresh(clock.now()));
    }
    names.sort();
    EXPECT_EQ(names, (QStringList {u"Sermon"_s, u"Service"_s, u"Walk-in"_s}));
    const auto service = store->snapshot(uuidText(source.id) + u":1B6E2C4A-0F3D-4E5B-9A7C-2D8E1F0A3B4C"_s);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->seconds, 300.0);
    EXPECT_EQ(service->state, u"running"_s);
    EXPECT_EQ(service->metric, u"remaining"_s);
    EXPECT_EQ(errorOf(source), QString());

    // ProPresenter quits: the next poll finds nobody and the source goes stale with the
    // connection text.
    standIn.stop();
    clock.advance(Duration(2));
    ASSERT_TRUE(waitFor(source, SourceConnection::stale));
    EXPECT_EQ(errorOf(source), SharedTimerError::description(SharedTimerError::connection));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(store->snapshots().size(), 3) << "the readings stay, no longer connected";

    // It is back before the first restart (2 s later) and the store connects a new connection.
    ASSERT_TRUE(standIn.listen());
    standIn.clearRequests();
    clock.advance(Duration(1.9));
    EXPECT_TRUE(standIn.pathsBeforeASentinel().isEmpty());
    clock.advance(Duration(0.1));
    ASSERT_TRUE(waitFor(source, SourceConnection::live));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(errorOf(source), QString());
    EXPECT_EQ(standIn.paths().value(0), QByteArray(ProPresenterStandIn::timersPath))
        << "a new connection reads the catalogue";
    for (const WatchTimerSnapshot &snapshot : store->snapshots())
        EXPECT_TRUE(snapshot.sourceConnected);
}
