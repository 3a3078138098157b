// Planning Center and Resi sources at start, while the keyring has not yet answered the accounts'
// read of their saved sign-in: the real connections and clients, against the fake services.
#include "tests/VeltraneMac/ModelFixture.h"

#include "model/SharedTimerError.h"
#include "platform/Keychain.h"
#include "platform/WaitPoint.h"
#include "readers/ProviderConnection.h"
#include "resi/MacResiCredentials.h"
#include "resi/ResiStudioClient.h"
#include "resi/ResiStudioEndpoint.h"
#include "tests/support/FakeResiStudioTransport.h"
#include "tests/support/PlanningCenterScenario.h"
#include "tests/support/ResiStudioIDs.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <utility>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

namespace scenario = pcscenario;

// A keychain in front of another whose look-ups wait until release(), as behind a slow Secret
// Service or a locked keyring whose unlock prompt nobody has answered yet. Writes pass at once.
class HeldKeychain final : public Keychain {
public:
    // Shares the inner keychain with the test, which keeps its own pointer to it. Credentials
    // saved or failures set there are therefore what a held look-up finds once it goes on.
    explicit HeldKeychain(std::shared_ptr<Keychain> inner)
        : m_inner(std::move(inner))
    {
    }

    // Counts the look-ups parked right now, not those ever made: release() empties the list, so
    // the count drops back to zero.
    int heldCount() const { return int(m_held.size()); }

    // The look-ups held so far answer, in the order made, from the event loop; later ones do not
    // wait.
    void release()
    {
        // Cleared before the wake is queued, so a look-up made in between goes straight through.
        // Otherwise it would join a list that nobody wakes again.
        m_holding = false;
        // The exchange moves the wakers into the lambda, which does not capture this object and so
        // stays valid if the keychain is destroyed first. Because the call is queued, nothing
        // resumes inside release(); the caller has to run the event loop afterwards.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [held = std::exchange(m_held, {})] {
                for (const Waker &waker : held)
                    waker.wake();
            },
            Qt::QueuedConnection);
    }

protected:
    // Parks first and asks the inner keychain only after the wake, so the answer reflects that
    // keychain's state at release, not at the time of the request.
    QCoro::Task<KeychainCopyResult> copyItem(QString service, QString account) override
    {
        // The local copy keeps the inner keychain alive in the coroutine. After the wait only
        // locals are used, so the look-up can finish even when this object has gone.
        const std::shared_ptr<Keychain> inner = m_inner;
        if (m_holding) {
            WaitPoint answer;
            m_held.push_back(answer.waker());
            co_await answer;
        }
        QCoro::Task<KeychainCopyResult> copying = inner->copy(std::move(service), std::move(account));
        co_return co_await std::move(copying);
    }
    // Hands back the inner keychain's task without being a coroutine itself, so it adds no wait of
    // its own; the other two writes do the same.
    QCoro::Task<KeychainStatus> updateItem(QString service, QString account, QByteArray data) override
    {
        return m_inner->update(std::move(service), std::move(account), std::move(data));
    }
    QCoro::Task<KeychainStatus> addItem(QString service, QString account, QByteArray data) override
    {
        return m_inner->add(std::move(service), std::move(account), std::move(data));
    }
    QCoro::Task<KeychainStatus> removeItem(QString service, QString account) override
    {
        return m_inner->remove(std::move(service), std::move(account));
    }

private:
    std::shared_ptr<Keychain> m_inner;
    // Goes from true to false once and is never set back, so each test case needs a new
    // HeldKeychain. Starting as true catches look-ups made from the model's first moment.
    bool m_holding = true;
    std::vector<Waker> m_held;
};

// SetUp runs once for the test, so all its cases share the routed answers, while the model, the
// keychain and its holder are replaced for each case.
class ModelSavedSignIn : public ModelFixture {
protected:
    using PlanningCenterAnswer = FakePlanningCenterTransport::Answer;
    using ResiAnswer = FakeResiStudioTransport::Answer;

    void SetUp() override
    {
        // 9:06, item 2 of plan 70001 live since 9:05.
        clock.setWallDate(scenario::at(360));
        planningCenter->route("GET", u"/services/v2"_s, FakePlanningCenterTransport::fixture(u"organization.json"_s));
        planningCenter->route("GET", scenario::planPath + u"/plan_times"_s,
            PlanningCenterAnswer {.body = pcjson::document(scenario::planTimes())});
        planningCenter->route("GET", scenario::planPath + u"/live"_s,
            PlanningCenterAnswer {.body = scenario::live(scenario::running(u"2"_s, 300), std::nullopt)});
        planningCenter->route(
            "GET", scenario::planPath + u"/items"_s, PlanningCenterAnswer {.body = scenario::items()});

        // The venue's decoder plays an event with one cue.
        const QJsonObject decoder {{u"eventId"_s, resiEventID}, {u"position"_s, u"0:10:00"_s},
            {u"status"_s, u"playing"_s}, {u"lastUpdate"_s, u"2024-06-02T14:06:00Z"_s}};
        // The three Resi answers are chained by their IDs: the venue's decoder names the event,
        // the event names its profile, and the cues are looked up under both. The decoder reports
        // 0:10:00 and the cue stands at 0:10:30, so it lies 30 seconds ahead.
        resiRoute(ResiStudioEndpoint::venueDetails(resiCustomerID, resiVenueID),
            QJsonObject {{u"venue"_s, QJsonObject {{u"uuid"_s, resiVenueID}}}, {u"decoderStatusDetails"_s, decoder}});
        resiRoute(ResiStudioEndpoint::eventDetails(resiCustomerID, resiEventID),
            QJsonObject {{u"eventProfileId"_s, resiProfileID}});
        resiRoute(ResiStudioEndpoint::eventCues(resiProfileID, resiEventID),
            QJsonArray {QJsonObject {{u"uuid"_s, u"00000000-0000-4000-8000-000000000001"_s},
                {u"position"_s, u"0:10:30"_s}, {u"name"_s, u"Sermon"_s}}});
    }

    // The time in the answer is taken when the route is laid down, not when it is requested, and
    // does not move as the test advances the clock.
    void resiRoute(const ResiStudioEndpoint &endpoint, const QJsonValue &body)
    {
        resiTransport->route("GET", resiEndpointPath(endpoint), ResiAnswer {200, {}, json::write(body), clock.now()});
    }

    // Customer and venue must be the pair the venue route was built from, or the client would ask
    // for a path that has no answer.
    static SharedTimerSource resiSource()
    {
        SharedTimerSource source = makeSource(SharedTimerProvider::resi, QString::fromUtf8(build::resiCentralAPIBase));
        source.resiStudio = ResiStudioSelection {resiCustomerID, resiVenueID};
        return source;
    }

    // Saves through the plain keychain, not the held one, so the credential is in place before the
    // model starts to look for it.
    void storeResiCredential()
    {
        ResiStudioCredential credential;
        credential.token = u"login-0"_s;
        credential.refreshCookie = u"refresh-0"_s;
        credential.customerID = resiCustomerID;
        credential.organizationName = u"Grace Chapel"_s;
        runCoroutine(MacResiCredentials(keychain).save(credential));
    }

    // The model on the held keychain, started. Planning Center and Resi sources get the real polled
    // connection (Planning Center's client on the fake Planning Center, Resi's on the fake Resi
    // transport), the others fake ones.
    VeltraneMacModel &startOnHeldKeychain()
    {
        // Expects `held` to be set and the sources to be seeded already.
        VeltraneMacModel::Environment env = environment();
        env.keychain = held;
        // The factory reads `model` when it is called, not when it is made. That works because
        // connections are made from start() on; during construction the pointer would still be
        // null.
        env.connectionFactory = [this, fake = connections.factory()](
                                    const SharedTimerSource &source) -> std::shared_ptr<TimerConnection> {
            // Built directly so that the client can be given the fake transport. Its sign-in still
            // comes from the model's own Resi account, which reads through the held keychain.
            if (source.provider == SharedTimerProvider::resi)
                return std::make_shared<ProviderConnection>(source, nullptr, nullptr, nullptr,
                    std::make_shared<ResiStudioClient>(model->resi(), clock, resiTransport), CompanionReaderFactory {},
                    clock);
            if (source.provider == SharedTimerProvider::planningCenter)
                return VeltraneMacModel::makeConnection(source, model->account(), model->resi(),
                    {nullptr, &clock, &clockAndBudgets.shared, planningCenterClientMaker()});
            return fake(source);
        };
        model = std::make_unique<VeltraneMacModel>(std::move(env));
        model->start();
        if (const auto monitor = monitors.last())
            monitor->push(NetworkPathStatus::satisfied);
        // Lets the accounts get as far as their look-ups, so that the caller finds them parked.
        drainEvents();
        return *model;
    }

    std::shared_ptr<HeldKeychain> held;
    std::shared_ptr<FakeResiStudioTransport> resiTransport = std::make_shared<FakeResiStudioTransport>(clock);
};

TEST_F(ModelSavedSignIn, SourcesWaitAsConnectingUntilTheSavedSignInIsReadAndThenGoOnAsBefore)
{
    // Both `nothing` and `failing` leave the keychain without a credential; they differ in whether
    // the look-up itself fails.
    enum class Keyring { credential, nothing, failing };
    struct Case {
        const char *name;
        SharedTimerProvider provider;
        Keyring keyring;
        // What the source shows once the keyring answered; none: live, with readings.
        std::optional<SharedTimerError::Case> error;
    };
    const Case cases[] = {
        {"Planning Center, signed in", SharedTimerProvider::planningCenter, Keyring::credential, std::nullopt},
        {"Planning Center, nothing saved", SharedTimerProvider::planningCenter, Keyring::nothing,
            SharedTimerError::authentication},
        {"Planning Center, the keyring fails", SharedTimerProvider::planningCenter, Keyring::failing,
            SharedTimerError::authentication},
        {"Resi, signed in", SharedTimerProvider::resi, Keyring::credential, std::nullopt},
        {"Resi, nothing saved", SharedTimerProvider::resi, Keyring::nothing, SharedTimerError::authentication},
        {"Resi, the keyring fails", SharedTimerProvider::resi, Keyring::failing, SharedTimerError::storage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The former model goes first and its queued events run out before the keychain and
        // sources are replaced for the next case.
        model.reset();
        drainEvents();
        keychain = std::make_shared<MemoryKeychain>();
        held = std::make_shared<HeldKeychain>(keychain);
        SharedTimerSource source = resiSource();
        if (c.provider == SharedTimerProvider::planningCenter) {
            source = planningCenterSource();
            source.planningCenter = scenario::selection();
        }
        const SharedTimerSource stage = proPresenter();
        seedSources({source, stage});
        if (c.keyring == Keyring::credential) {
            storePlanningCenterCredential(scenario::organizationID);
            storeResiCredential();
        }
        // A held look-up has not reached this keychain yet, so the failure shows only after
        // release().
        keychain->setFailing(MemoryKeychain::Operation::copy, c.keyring == Keyring::failing);

        VeltraneMacModel &m = startOnHeldKeychain();
        const TimerStore &store = m.store();
        // Without a parked look-up, "connecting" would say nothing about waiting for the keyring.
        ASSERT_GT(held->heldCount(), 0) << "the accounts wait on the keyring";
        EXPECT_EQ(store.connections().value(stage.id), SourceConnection::connecting) << "the others connect";

        // A locked keyring: a minute without an answer, past the store's silence limit.
        std::vector<std::pair<QString, QString>> shown;
        // Records the state only when it differs from the last one noted. A list with one entry
        // thus proves that neither connection nor error changed even briefly, which a single look
        // after the minute could miss.
        const auto note = [&] {
            const std::pair now {rawValue(store.connections().value(source.id)), store.errors().value(source.id)};
            if (shown.empty() || shown.back() != now)
                shown.push_back(now);
        };
        note();
        const QMetaObject::Connection noting = QObject::connect(&store, &TimerStore::changed, &m, note);
        for (int second = 0; second < 60; ++second) {
            clock.advance(Duration(1));
            drainEvents();
        }
        EXPECT_EQ(shown, (std::vector<std::pair<QString, QString>> {{u"connecting"_s, {}}}));
        // The lambda refers to locals of this loop pass, and what follows release() is meant to
        // change the state, so the noting ends here.
        QObject::disconnect(noting);

        held->release();
        // An expected error is awaited by its text, a success by the live connection; waiting for
        // "not connecting" would not tell the two apart.
        const auto settled = [&] {
            return c.error ? store.errors().contains(source.id)
                           : store.connections().value(source.id) == SourceConnection::live;
        };
        ASSERT_TRUE(processEventsUntil(settled));
        if (c.error) {
            EXPECT_EQ(store.connections().value(source.id), SourceConnection::stale);
            EXPECT_EQ(store.errors().value(source.id), SharedTimerError::description(*c.error));
        } else {
            EXPECT_FALSE(store.errors().contains(source.id));
            // Live alone does not show that data came through, and the saved readings are not
            // limited to this source, hence the match on its ID.
            EXPECT_TRUE(std::any_of(store.saved().readings.cbegin(), store.saved().readings.cend(),
                [&](const SharedTimerReading &reading) { return reading.sourceID == source.id; }));
        }
    }
}

} // namespace
