/*
 * Runs a Resi countdown from end to end: a source in the store, its polled connection, the decoder
 * client and the TLS transport, with a canned server giving the answers. SetUp stores a sign-in
 * and scripts the event, its cue and a first decoder report; the test then changes the report,
 * moves the clock on to the next poll and reads the store's snapshots. The clock is virtual while
 * the network exchange takes real time, so events have to run after each move of the clock.
 */
#include "tests/support/QtPrinters.h"

#include "BuildSettings.h"
#include "model/ClockAndBudgets.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "platform/Json.h"
#include "readers/ProviderConnection.h"
#include "resi/ResiStudioAccount.h"
#include "resi/ResiStudioClient.h"
#include "resi/ResiStudioEndpoint.h"
#include "resi/ResiStudioURLTransport.h"
#include "resi/records/ResiStudioError.h"
#include "tests/readers/StoreRoadFixture.h"
#include "tests/support/CannedResiServer.h"
#include "tests/support/FakeResiCredentialStore.h"
#include "tests/support/ResiStudioIDs.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A Resi source through the store, the real polled connection, the decoder client and the real
// transport, against the canned Resi server.
class ResiStudioStoreRoad : public StoreRoadFixture {
protected:
    // Skipping here ends SetUp and keeps the test body from running, so transport and account stay
    // null on that path.
    void SetUp() override
    {
        server = std::make_unique<CannedResiServer>();
        if (!server->isListening())
            GTEST_SKIP() << "needs the test network namespace (tests/run-in-netns.sh)";
        // The canned server's date header is the real time; the report's time must match it.
        clock.setWallDate(Date::fromUnixSeconds(double(QDateTime::currentSecsSinceEpoch())));
        transport = std::make_shared<ResiStudioURLTransport>(
            clock, budgets.resiStudio, CannedResiServer::service(), QList {testTLSIdentity().authority});
        ResiStudioCredential credential;
        credential.token = CannedResiServer::loginToken.toString();
        credential.refreshCookie = CannedResiServer::refreshToken.toString();
        credential.customerID = CannedResiServer::customerID.toString();
        credential.organizationName = CannedResiServer::organizationName.toString();
        credentials->stored = credential;
        account = std::make_unique<ResiStudioAccount>(credentials, budgets, transport);

        // The path of the cue list contains the profile id that the event details return, so the
        // two answers have to agree on it. The one cue stands at 0:10:30.
        const QString customer = CannedResiServer::customerID.toString();
        setAnswer(ResiStudioEndpoint::eventDetails(customer, resiEventID),
            QJsonObject {{u"eventProfileId"_s, resiProfileID}});
        setAnswer(ResiStudioEndpoint::eventCues(resiProfileID, resiEventID),
            QJsonArray {QJsonObject {{u"uuid"_s, u"00000000-0000-4000-8000-000000000001"_s},
                {u"position"_s, u"0:10:30"_s}, {u"name"_s, u"Sermon"_s}}});
        // Playing at 0:10:00 puts the decoder 30 s before the cue.
        report(u"0:10:00"_s, u"playing"_s);
    }

    void setAnswer(const ResiStudioEndpoint &endpoint, const QJsonValue &body)
    {
        server->setBody(
            CannedResiServer::centralAddress.toString(), "GET", resiEndpointPath(endpoint).toUtf8(), json::write(body));
    }

    // Replaces the venue answer only; the store learns of it at the next poll. The time is written
    // in whole seconds, so the estimate for a playing decoder can be off by a fraction.
    void report(const QString &position, const QString &status)
    {
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        setAnswer(ResiStudioEndpoint::venueDetails(CannedResiServer::customerID.toString(), resiVenueID),
            QJsonObject {{u"venue"_s, QJsonObject {{u"uuid"_s, resiVenueID}}},
                {u"decoderStatusDetails"_s,
                    QJsonObject {{u"eventId"_s, resiEventID}, {u"position"_s, position}, {u"status"_s, status},
                        {u"lastUpdate"_s, now}}}});
    }

    SharedTimerSource resiSource() const
    {
        SharedTimerSource source = makeSource(SharedTimerProvider::resi, QString::fromUtf8(build::resiCentralAPIBase));
        source.resiStudio = ResiStudioSelection {CannedResiServer::customerID.toString(), resiVenueID};
        return source;
    }

    // The store holds the cue under the source's upper-case UUID without braces plus a suffix; the
    // result is empty until a poll has delivered one.
    std::optional<WatchTimerSnapshot> nextCue(const SharedTimerSource &source) const
    {
        const QString id = source.id.toString(QUuid::WithoutBraces).toUpper() + u":next-cue"_s;
        for (const WatchTimerSnapshot &snapshot : store->snapshots())
            if (snapshot.id == id)
                return snapshot;
        return std::nullopt;
    }

    // Lets the next poll (5 s on) read the decoder again.
    bool pollUntil(const std::function<bool()> &condition)
    {
        // The virtual clock has to reach the poll time first; after that, real events carry the
        // request and the answer.
        clock.advance(5s);
        return processEventsUntil(condition);
    }

    // Declared before transport and account, which are built with it, so it is destroyed after
    // them.
    ClockAndBudgets budgets {clock};
    std::unique_ptr<CannedResiServer> server;
    std::shared_ptr<FakeResiCredentialStore> credentials = std::make_shared<FakeResiCredentialStore>();
    std::shared_ptr<ResiStudioURLTransport> transport;
    std::unique_ptr<ResiStudioAccount> account;
};

TEST_F(ResiStudioStoreRoad, CountsDownToTheNextCueWhilePlayingAndStopsAtSignOut)
{
    const SharedTimerSource source = resiSource();
    activateWith(source, [this](const SharedTimerSource &s) {
        return std::make_shared<ProviderConnection>(s, nullptr,
            std::make_shared<TimerReadHTTP>(makeTimerSession(clock)), nullptr,
            std::make_shared<ResiStudioClient>(*account, clock, transport), CompanionReaderFactory {}, clock);
    });
    ASSERT_TRUE(waitFor(source, SourceConnection::live));
    ASSERT_TRUE(processEventsUntil([&] { return nextCue(source).has_value(); }));
    const WatchTimerSnapshot playing = *nextCue(source);
    EXPECT_EQ(playing.name, u"Sermon"_s);
    const Date at = clock.now();
    ASSERT_TRUE(playing.estimatedSeconds(at));
    // Compares two estimates from one snapshot, so any offset between report time and clock
    // cancels out: two seconds on, a playing countdown must be two seconds lower.
    EXPECT_NEAR(*playing.estimatedSeconds(at + 2s) - *playing.estimatedSeconds(at), -2.0, 1e-6);

    report(u"0:10:05"_s, u"paused"_s);
    ASSERT_TRUE(pollUntil([&] { return nextCue(source) && nextCue(source)->state == u"paused"_s; }));
    const WatchTimerSnapshot paused = *nextCue(source);
    EXPECT_EQ(paused.estimatedSeconds(clock.now() + 2s), paused.estimatedSeconds(clock.now()));
    // 0:10:30 less 0:10:05 leaves 25 s, exact because a paused position does not move with the
    // clock.
    EXPECT_NEAR(*paused.estimatedSeconds(clock.now()), 25.0, 1e-6);

    // 0:11:00 is past the only cue, so there is nothing left to count down to.
    report(u"0:11:00"_s, u"playing"_s);
    ASSERT_TRUE(pollUntil([&] { return nextCue(source) && nextCue(source)->noUpcomingCue == true; }));
    EXPECT_EQ(nextCue(source)->noUpcomingCueText(clock.now()), u"No upcoming cues"_s);

    // Takes effect at once, with no poll in between: the source goes stale and shows the sign-in
    // text.
    store->applyResiSignIn(false);
    EXPECT_EQ(stateOf(source), SourceConnection::stale);
    EXPECT_EQ(errorOf(source), ResiStudioError::description(ResiStudioError::signIn));
}

} // namespace
