/*
 * Checks how the store gives Planning Center sources the names of their service types. One fixture
 * hands names to applyServiceTypeNames() directly; the one derived from it runs
 * refreshServiceTypeNames() against a fake client whose fetch pauses midway, so a test can change
 * the account, cancel or fail while the answer is still due. The account object is shared by the
 * fixture, the fake client and the store's decisions. A name may reach only sources of the
 * organization it was fetched for, and an unchanged name must not cause a save.
 */
#include "tests/support/TimerStoreFixture.h"

#include "tests/support/RunCoroutine.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

class TimerStoreServiceTypes : public TimerStoreFixture {
protected:
    void SetUp() override { makeStore(); }

    QUuid addPlanningCenter(
        const QString &organization, const QString &serviceType, std::optional<QString> name = std::nullopt)
    {
        TimerStore::SourceForm form
            = sourceForm(SharedTimerProvider::planningCenter, QString::fromUtf8(build::planningCenterAPIBase));
        // The selection is filled in first, because the lines below write through it and replace
        // just the organization, the service type and its name.
        form.planningCenter = planningCenterSelection();
        form.planningCenter->organizationID = organization;
        form.planningCenter->serviceTypeID = serviceType;
        form.planningCenter->serviceTypeName = name;
        return runCoroutine(store->saveSource(form));
    }

    // Works only for the id of a saved Planning Center source, since the selection is dereferenced
    // unchecked. An empty optional means no name was ever stored.
    std::optional<QString> nameOf(const QUuid &id) const { return saved(id).planningCenter->serviceTypeName; }
};

TEST_F(TimerStoreServiceTypes, TheLastChoiceOfAnIdDecidesAndNamesAreTrimmedAndCut)
{
    const QUuid a = addPlanningCenter(u"org1"_s, u"st1"_s, u"Old"_s);
    const QUuid b = addPlanningCenter(u"org1"_s, u"st2"_s, u"Keep"_s);
    const QUuid c = addPlanningCenter(u"org1"_s, u"st3"_s);
    const QUuid elsewhere = addPlanningCenter(u"org2"_s, u"st1"_s, u"Theirs"_s);

    // The last entry of each id counts, even when it is unusable: st1 becomes "Sunday" after
    // trimming, while st2 ends in blanks, so it keeps "Keep" and does not fall back to "Gone". The
    // 300 characters for st3 are cut to 240. The source in org2 has the id st1 too, but keeps its
    // name because the call is for org1.
    store->applyServiceTypeNames({{u"st1"_s, u"First"_s}, {u"st1"_s, u"  Sunday \n"_s}, {u"st2"_s, u"Gone"_s},
                                     {u"st2"_s, u"   "_s}, {u"st3"_s, QString(300, u'x')}},
        u"org1"_s);
    EXPECT_EQ(nameOf(a), u"Sunday"_s);
    EXPECT_EQ(nameOf(b), u"Keep"_s);
    EXPECT_EQ(nameOf(c), QString(240, u'x'));
    EXPECT_EQ(nameOf(elsewhere), u"Theirs"_s);
    // The new name must be in the stored library as well, not just in the store's memory.
    EXPECT_EQ(storedLibrary().sources.first().planningCenter->serviceTypeName, u"Sunday"_s);

    // Nothing changed: nothing saved.
    forgetStoredLibrary();
    store->applyServiceTypeNames({{u"st1"_s, u"Sunday"_s}}, u"org1"_s);
    EXPECT_FALSE(librarySaved());
}

TEST_F(TimerStoreServiceTypes, AFactoryWithoutAClientChangesNothing)
{
    const QUuid a = addPlanningCenter(u"org1"_s, u"st1"_s);
    // With org1 the source would match, and with no organization it would have to be fetched
    // first; neither may set a name or keep the coroutine from finishing.
    for (const std::optional<QString> &organization : {std::optional<QString>(), std::optional(u"org1"_s)}) {
        planningCenterAccount.organization = organization;
        runCoroutine(store->refreshServiceTypeNames(false));
        EXPECT_EQ(nameOf(a), std::nullopt);
    }
}

// A client whose service-type fetch waits until the test lets it finish. Fetching the
// organization binds `organizationAfterFetch` to the account, as the real client does.
class FakeServiceTypeClient final : public PlanningCenterServiceTypeSource {
public:
    explicit FakeServiceTypeClient(FakePlanningCenterAccount &account)
        : m_account(account)
    {
    }

    std::optional<QString> organizationAfterFetch = u"org1"_s;
    QList<PlanningCenterChoice> serviceTypes;
    bool failServiceTypes = false;
    int organizationFetches = 0;
    int serviceTypeFetches = 0;
    Waker pendingServiceTypes;

    QCoro::Task<PlanningCenterChoice> fetchOrganization(CancellationToken) override
    {
        ++organizationFetches;
        // Changes the account as a side effect, so a refresh that began with no organization finds
        // one there afterwards.
        m_account.organization = organizationAfterFetch;
        co_return PlanningCenterChoice {organizationAfterFetch.value_or(QString()), u"Example Church"_s};
    }

    QCoro::Task<QList<PlanningCenterChoice>> fetchServiceTypes(CancellationToken token) override
    {
        ++serviceTypeFetches;
        WaitPoint wait(token);
        // The waker is handed out before suspending, because from the co_await on control is back
        // with the test, which needs it to end the wait.
        pendingServiceTypes = wait.waker();
        co_await wait;
        // Read after the wait, so a test can still decide on failure while the fetch is pending.
        if (failServiceTypes)
            throw SharedTimerError(SharedTimerError::connection);
        co_return serviceTypes;
    }

private:
    FakePlanningCenterAccount &m_account;
};

class TimerStoreServiceTypeRefresh : public TimerStoreServiceTypes {
protected:
    std::shared_ptr<FakeServiceTypeClient> client;

    void SetUp() override
    {
        TimerStoreServiceTypes::SetUp();
        // Each call makes a new fake with its counters at zero and keeps it in the fixture, where
        // the test can steer and inspect it.
        makePlanningCenterClient = [this] {
            client = std::make_shared<FakeServiceTypeClient>(planningCenterAccount);
            client->serviceTypes = {{u"st1"_s, u"Sunday"_s}};
            return client;
        };
    }

    // Runs one refresh to its end, letting its service-type fetch finish after `meanwhile`.
    void refresh(bool onlyMissing, CancellationToken token = {}, const std::function<void()> &meanwhile = {})
    {
        // Dropping the previous client makes a null client after the run mean that this refresh
        // asked for none.
        client.reset();
        // A QCoro task starts running at once, so on return it has either finished or is suspended
        // in the service-type fetch. That is the moment at which `meanwhile` acts.
        auto task = store->refreshServiceTypeNames(onlyMissing, token);
        if (meanwhile)
            meanwhile();
        // There may be no client at all, and a cancelled fetch may have stopped waiting already,
        // so only a wait still open is woken.
        if (client && client->pendingServiceTypes.isWaiting())
            client->pendingServiceTypes.wake();
        runCoroutine(std::move(task));
    }
};

TEST_F(TimerStoreServiceTypeRefresh, FetchesTheOrganizationWhenUnknownAndNamesItsSources)
{
    const QUuid a = addPlanningCenter(u"org1"_s, u"st1"_s);
    refresh(false);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->organizationFetches, 1);
    EXPECT_EQ(client->serviceTypeFetches, 1);
    EXPECT_EQ(nameOf(a), u"Sunday"_s);
    EXPECT_EQ(storedLibrary().sources.first().planningCenter->serviceTypeName, u"Sunday"_s);
}

TEST_F(TimerStoreServiceTypeRefresh, ChangesNothingWhenTheAccountChangesOrTheRunIsCancelledOrFails)
{
    const QUuid a = addPlanningCenter(u"org1"_s, u"st1"_s);
    const struct {
        const char *name;
        std::function<void(CancellationSource &)> meanwhile;
    } cases[] = {
        {"revision", [this](auto &) { planningCenterAccount.currentRevision = QUuid::createUuid(); }},
        {"organization", [this](auto &) { planningCenterAccount.organization = u"org2"_s; }},
        {"credential gone", [this](auto &) { planningCenterAccount.organization.reset(); }},
        {"cancelled", [](auto &cancel) { cancel.cancel(); }},
        {"failed", [this](auto &) { client->failServiceTypes = true; }},
    };
    for (const auto &c : cases) {
        // Earlier cases alter or clear the organization. Setting it again also means it is known
        // from the start, which is why no organization fetch is expected below.
        planningCenterAccount.organization = u"org1"_s;
        CancellationSource cancel;
        // The change comes after the fetch has begun, so the refresh has to compare the account
        // again, or notice the cancellation, before it uses the answer.
        refresh(false, cancel.token(), [&] { c.meanwhile(cancel); });
        ASSERT_TRUE(client) << c.name;
        EXPECT_EQ(client->serviceTypeFetches, 1) << c.name;
        EXPECT_EQ(client->organizationFetches, 0) << c.name;
        EXPECT_EQ(nameOf(a), std::nullopt) << c.name;
    }
}

TEST_F(TimerStoreServiceTypeRefresh, FetchesOnlyForAMatchingSource)
{
    addPlanningCenter(u"org1"_s, u"st1"_s, u"Named"_s);
    addPlanningCenter(u"org2"_s, u"st1"_s);
    // With the organization unknown, the unnamed org2 source is reason enough to fetch, although
    // the fake then binds org1, whose only source has a name.
    const struct {
        const char *name;
        bool signedIn;
        std::optional<QString> organization;
        bool onlyMissing;
        bool fetches;
    } cases[] = {
        {"signed out", false, std::nullopt, false, false},
        {"only missing, all named in org1", true, u"org1"_s, true, false},
        {"all of org1", true, u"org1"_s, false, true},
        {"another organization", true, u"org3"_s, false, false},
        {"organization unknown", true, std::nullopt, true, true},
        // Names the org2 source, so it comes last.
        {"unnamed source of org2", true, u"org2"_s, true, true},
    };
    for (const auto &c : cases) {
        planningCenterAccount.isSignedIn = c.signedIn;
        planningCenterAccount.organization = c.organization;
        refresh(c.onlyMissing);
        // A refresh that never made a client counts as not fetching, just like one whose client
        // was left unused.
        EXPECT_EQ(client && client->serviceTypeFetches == 1, c.fetches) << c.name;
    }
}

} // namespace
} // namespace veltrane::testing
