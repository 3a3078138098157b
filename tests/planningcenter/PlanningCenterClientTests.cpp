/*
 * Exercises the Planning Center API client against a fake transport, a fake credential store and a
 * virtual clock. A fetch checks its path, takes a budget token and the account's access token, and
 * sends a GET; a 401 makes the account renew its token and the client try once more. The list
 * fetches build on this and add paging, name cutting and, for items, a one-minute cache. The
 * fixture's start() rebuilds account, transport, budget and client together, because the client is
 * built on the other three; clock and store live on through it.
 */
#include "tests/support/QtPrinters.h"

#include "BuildSettings.h"
#include "model/SharedTimerError.h"
#include "model/TimerRequestBudget.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterClient.h"
#include "planningcenter/PlanningCenterClock.h"
#include "platform/Json.h"
#include "tests/support/FakePlanningCenterCredentialStore.h"
#include "tests/support/FakePlanningCenterTransport.h"
#include "tests/support/PlanningCenterErrorOf.h"
#include "tests/support/PlanningCenterJSON.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/VirtualClock.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

namespace pcjson = testing::pcjson;
using testing::FakePlanningCenterCredentialStore;
using testing::FakePlanningCenterTransport;
using testing::planningCenterErrorOf;
using testing::runCoroutine;
using testing::sharedTimerErrorOf;
using Answer = FakePlanningCenterTransport::Answer;
using QueryItems = PlanningCenterClient::QueryItems;

const QString clientID = u"client-1"_s;
const QString storedToken = u"access-1"_s;
// The access token of the token-refresh.json fixture.
const QString refreshedToken = u"test-access-token-refreshed"_s;
// Token refreshes are POSTs to this path and data requests are GETs under rootPath, so the tests
// can count the two apart.
const QString tokenPath = u"/oauth/token"_s;
const QString rootPath = u"/services/v2"_s;
const QString serviceTypesPath = u"/services/v2/service_types"_s;
// The two ids must stay the same as in selection(), or requests for that selection would miss the
// routes set up here.
const QString planPath = u"/services/v2/service_types/200001/plans/70001"_s;
const QString itemsPath = planPath + u"/items"_s;

Answer body(QByteArray bytes, int status = 200)
{
    return Answer {.status = status, .body = std::move(bytes)};
}

Answer status(int code)
{
    // The body is valid JSON, so that the status and not the decoder decides how the request
    // fails.
    return body(R"({"errors":[{"status":"error"}]})"_ba, code);
}

// Items first...first+count-1 of a plan, each with its item time; `more` announces a next page.
Answer itemsPage(int first, int count, bool more)
{
    QJsonArray data;
    QJsonArray included;
    // itemsPage(101, 100, true) makes items 101 to 200, so pages with matching first numbers join
    // without gaps or repeats.
    for (int number = first; number < first + count; ++number) {
        const QString id = QString::number(number);
        data.append(pcjson::item(id, number, u"during"_s, 60));
        // Item 7 gets the item time t7, tied to plan time 301, the one selection() picks.
        included.append(pcjson::itemTime(u"t"_s + id, id, u"301"_s));
    }
    return body(pcjson::document(data, included, more ? std::optional(u"next"_s) : std::nullopt));
}

// Only the organization varies, so two selections can share one plan path, which the cache tests
// need.
PlanningCenterSelection selection(const QString &organizationID = u"100001"_s)
{
    PlanningCenterSelection selection;
    selection.organizationID = organizationID;
    selection.serviceTypeID = u"200001"_s;
    selection.planID = u"70001"_s;
    selection.planTimeID = u"301"_s;
    return selection;
}

// Each test starts signed in and with a full budget. Members are destroyed in reverse order of
// declaration, so the client goes before the budget, account and clock it was built on; keep that
// order when adding members.
class PlanningCenterClientTest : public ::testing::Test {
protected:
    PlanningCenterClientTest() { start(); }

    // A fresh account signed in with `storedToken` (bound to `organizationID` when given), a fresh
    // budget and transport, and a client on them.
    void start(std::optional<QString> organizationID = std::nullopt)
    {
        // The client was built on the old account and budget, so it goes first; replacing those
        // under a living client would leave it tied to destroyed objects.
        client.reset();
        // The credential goes in before the account is built on the store. The store object itself
        // survives repeated calls and only its content is replaced.
        store->stored = PlanningCenterCredential {
            .clientID = clientID,
            .accessToken = storedToken,
            .refreshToken = u"refresh-1"_s,
            .expiresAt = clock.now() + Duration(3600),
            .organizationID = organizationID,
            .organizationName = organizationID ? std::optional(u"Bound Church"_s) : std::nullopt,
        };
        // Transport and budget are new on each call, so a table that calls start() per case counts
        // requests from zero and does not run down the six tokens.
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        account = std::make_unique<PlanningCenterAccount>(
            PlanningCenterOAuthConfiguration {clientID}, store, transport, clock);
        budget = std::make_unique<TimerRequestBudget>(TimerRequestBudget::planningCenterLimits, clock);
        client = std::make_unique<PlanningCenterClient>(*account, *budget, clock, transport);
    }

    // Tokens still in the budget (taking them all).
    int tokensLeft()
    {
        // The loop has no condition: it ends when acquire fails on the empty budget, and taken is
        // by then the number of tokens it got. As this empties the budget, call it after the
        // requests under test.
        for (int taken = 0;; ++taken) {
            if (sharedTimerErrorOf(
                    [this] { runCoroutine(budget->acquire(QString(TimerRequestBudget::planningCenterKey), false)); }))
                return taken;
        }
    }

    // The decoded query items of every request to `path`, in order.
    std::vector<QueryItems> queriesTo(const QString &path) const
    {
        std::vector<QueryItems> queries;
        for (const HTTPRequest &request : transport->requests()) {
            // Compares the path alone, so all pages of a list are found whatever their query.
            if (request.url.path() == path)
                queries.push_back(FakePlanningCenterTransport::queryItems(request));
        }
        return queries;
    }

    std::vector<QString> offsetsTo(const QString &path) const
    {
        std::vector<QString> offsets;
        for (const QueryItems &query : queriesTo(path)) {
            for (const auto &[name, value] : query) {
                if (name == u"offset")
                    offsets.push_back(value);
            }
        }
        return offsets;
    }

    // Account, transport, budget and client share this one clock; an answer with a delay arrives
    // once a test has advanced it that far.
    testing::VirtualClock clock;
    std::shared_ptr<FakePlanningCenterCredentialStore> store = std::make_shared<FakePlanningCenterCredentialStore>();
    std::shared_ptr<FakePlanningCenterTransport> transport;
    std::unique_ptr<PlanningCenterAccount> account;
    std::unique_ptr<TimerRequestBudget> budget;
    std::unique_ptr<PlanningCenterClient> client;
};

// The path must be the API root itself or continue it with a slash, which is why /services/v20 is
// refused though it begins with the same text. Beyond that, only ASCII letters, digits, hyphens,
// underscores and slashes pass in these cases. A full stop is refused, and with it any step
// upwards through "..".
TEST(PlanningCenterClientURLTest, OnlyPlainPathsUnderTheAPIRoot)
{
    const struct {
        const char *path;
        bool accepted;
    } cases[] = {
        {"/services/v2", true},
        {"/services/v2/", true},
        {"/services/v2/service_types/200001/plans/70001/plan_times", true},
        {"/services/v2/service_types/ABC_def-9", true},
        {"/services/v20", false},
        {"/services/v2x", false},
        {"/services/v1/service_types", false},
        {"services/v2", false},
        {"/oauth/token", false},
        {"", false},
        {"/services/v2/service_types/200001/plans/70.001", false},
        {"/services/v2/../oauth/token", false},
        {"/services/v2/a%2Fb", false},
        {"/services/v2/a?b=c", false},
        {"/services/v2/a#b", false},
        {"/services/v2/a b", false},
        {"/services/v2/a\\b", false},
        {"/services/v2/caf\xC3\xA9", false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.path);
        std::optional<QUrl> url;
        const auto error = planningCenterErrorOf([&] {
            url = PlanningCenterClient::makeURL(QString::fromUtf8(test.path), {{u"a"_s, u"1"_s}});
        });
        if (test.accepted) {
            // ASSERT rather than EXPECT: without a URL the lines below would dereference an empty
            // optional.
            ASSERT_FALSE(error);
            EXPECT_EQ(url->scheme(), u"https"_s);
            EXPECT_EQ(url->host(), QString::fromUtf8(build::planningCenterHost));
            EXPECT_EQ(url->path(), QString::fromUtf8(test.path));
        } else {
            EXPECT_EQ(error, PlanningCenterError::response);
        }
    }

    // The last value contains both query separators and comes back whole only if makeURL escapes
    // them. Otherwise filter would read as a, followed by an item b with the value c.
    const QueryItems query {{u"per_page"_s, u"100"_s}, {u"fields[Plan]"_s, u"title,dates,sort_date"_s},
        {u"order"_s, u"-sort_date"_s}, {u"filter"_s, u"a&b=c"_s}};
    const QUrl withQuery = PlanningCenterClient::makeURL(rootPath, query);
    EXPECT_EQ(QUrlQuery(withQuery).queryItems(QUrl::FullyDecoded), query);
    const QUrl withoutQuery = PlanningCenterClient::makeURL(rootPath, {});
    EXPECT_FALSE(withoutQuery.hasQuery());
    EXPECT_EQ(withoutQuery.toString(), u"https://"_s + QString::fromUtf8(build::planningCenterHost) + rootPath);
}

TEST_F(PlanningCenterClientTest, ARefusedPathSendsNothing)
{
    // The full stop in 2.5 makes the path unacceptable. No route is set up, since the refusal must
    // come before the transport is asked.
    EXPECT_EQ(planningCenterErrorOf(
                  [this] { runCoroutine(client->fetchSample(u"/services/v2/service_types/1/plans/2.5"_s, {})); }),
        PlanningCenterError::response);
    EXPECT_TRUE(transport->requests().empty());
    // All six tokens remain, so a refused path costs nothing from the budget.
    EXPECT_EQ(tokensLeft(), 6);
}

TEST_F(PlanningCenterClientTest, SendsAnAuthorisedGETPacedByTheBudget)
{
    transport->route("GET", rootPath, FakePlanningCenterTransport::fixture(u"organization.json"_s));
    const PlanningCenterSample sample
        = runCoroutine(client->fetchSample(rootPath, {{u"fields[Organization]"_s, u"name"_s}}));
    EXPECT_EQ(sample.document.data.size(), 1);

    ASSERT_EQ(transport->requests().size(), 1u);
    const HTTPRequest &request = transport->requests().front();
    EXPECT_EQ(request.method, "GET"_ba);
    EXPECT_EQ(request.url, PlanningCenterClient::makeURL(rootPath, {{u"fields[Organization]"_s, u"name"_s}}));
    // The whole header list is compared, so an added, missing or reordered header fails here. The
    // refresh test relies on Authorization being the first.
    EXPECT_EQ(request.headers,
        (HTTPHeaders {
            {"Authorization", "Bearer " + storedToken.toUtf8()},
            {"X-PCO-API-Version", "2018-08-01"},
            {"User-Agent", "Veltrane (" + QByteArray(build::makerWebAddress) + ')'},
        }));
    EXPECT_EQ(request.timeout, Duration(60));
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_EQ(tokensLeft(), 5);
}

TEST_F(PlanningCenterClientTest, StatusesMapOntoPlanningCenterErrors)
{
    // 401 is not in this table because it sets off a refresh, which later tests follow. Here each
    // failure is final after one request, with no token refresh and no sign-out, not even for 403.
    const struct {
        int status;
        std::optional<PlanningCenterError::Case> error;
    } cases[] = {
        {200, std::nullopt},
        {204, std::nullopt},
        {302, PlanningCenterError::network},
        {403, PlanningCenterError::denied},
        {404, PlanningCenterError::network},
        {429, PlanningCenterError::rateLimited},
        {500, PlanningCenterError::network},
        {503, PlanningCenterError::network},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.status);
        start();
        // Null data still makes a readable document, so 200 and 204 succeed and the other cases
        // fail by status alone.
        transport->route("GET", rootPath, body(pcjson::document(QJsonValue::Null), test.status));
        EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(client->fetchSample(rootPath, {})); }), test.error);
        EXPECT_EQ(transport->count("GET", rootPath), 1);
        EXPECT_EQ(transport->count("POST", tokenPath), 0);
        EXPECT_TRUE(account->signedIn());
    }
}

TEST_F(PlanningCenterClientTest, AnUnusableBodyFailsWithTheDecodersError)
{
    transport->route("GET", rootPath, body("<html>"_ba));
    // The decoder's exception passes through and is not turned into a PlanningCenterError, so
    // callers have to expect both.
    EXPECT_THROW(runCoroutine(client->fetchSample(rootPath, {})), json::DecodingError);
}

TEST_F(PlanningCenterClientTest, ARefusedTokenIsRefreshedOnceAndTakesASecondBudgetToken)
{
    // Answers in a list are handed out one per request: first the refusal, then the organization
    // for the retry.
    transport->route("GET", rootPath, {status(401), FakePlanningCenterTransport::fixture(u"organization.json"_s)});
    transport->route("POST", tokenPath, FakePlanningCenterTransport::fixture(u"token-refresh.json"_s));

    runCoroutine(client->fetchSample(rootPath, {}));
    EXPECT_EQ(transport->count("POST", tokenPath), 1);
    ASSERT_EQ(transport->count("GET", rootPath), 2);
    // Authorization is the first header, so this reads the token the retry was sent with: the new
    // one, not storedToken.
    EXPECT_EQ(transport->requests().back().headers.front().second, "Bearer " + refreshedToken.toUtf8());
    // Six less two: the retry pays for itself, while the POST to the token path takes nothing from
    // this budget.
    EXPECT_EQ(tokensLeft(), 4);
    EXPECT_TRUE(account->signedIn());
}

TEST_F(PlanningCenterClientTest, ASecondRefusalOfTheHeldTokenSignsOut)
{
    // A single answer serves every request to its route, so the retry is refused as well.
    transport->route("GET", rootPath, status(401));
    transport->route("POST", tokenPath, FakePlanningCenterTransport::fixture(u"token-refresh.json"_s));

    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(client->fetchSample(rootPath, {})); }),
        PlanningCenterError::signedOut);
    EXPECT_EQ(transport->count("GET", rootPath), 2);
    EXPECT_EQ(transport->count("POST", tokenPath), 1);
    // The refused token is the one the account still holds, so renewing has not helped; the
    // sign-in ends and the credential leaves the store, once.
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(store->stored);
    EXPECT_EQ(store->removeCount(), 1);
}

TEST_F(PlanningCenterClientTest, ASecondRefusalOfATokenRenewedMeanwhileLeavesTheAccountSignedIn)
{
    // The retry takes a second; meanwhile another request of the account renews the token.
    transport->route("GET", rootPath, {status(401), Answer {.status = 401, .delay = Duration(1)}});
    // The first answer serves the client's own refresh, the second the renewal that the test asks
    // for itself.
    transport->route("POST", tokenPath,
        {FakePlanningCenterTransport::fixture(u"token-refresh.json"_s),
            body(R"({"access_token":"renewed-elsewhere","token_type":"bearer","expires_in":7200,)"
                 R"("refresh_token":"refresh-3","scope":"services"})"_ba)});

    QCoro::Task<PlanningCenterSample> fetch = client->fetchSample(rootPath, {});
    // Lets the fetch run through its refusal and the refresh up to the retry, which then hangs on
    // its one-second delay.
    testing::drainEvents();
    ASSERT_EQ(transport->count("GET", rootPath), 2);
    // Names refreshedToken as the refused token, as another request would after its own 401; the
    // account then holds renewed-elsewhere.
    EXPECT_EQ(runCoroutine(account->accessToken(true, refreshedToken)), u"renewed-elsewhere"_s);
    clock.advance(Duration(1));

    // The fetch still fails as signed out, but the account is left alone. The refused token has to
    // be compared with the one held now before the sign-in is ended, or this late 401 would throw
    // away the newer credential.
    EXPECT_EQ(planningCenterErrorOf([&fetch] { runCoroutine(std::move(fetch)); }), PlanningCenterError::signedOut);
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(store->removeCount(), 0);
}

TEST_F(PlanningCenterClientTest, PlanningCenterTimeComesFromTheDateHeaderElseTheArrival)
{
    const Date server = clock.now() - Duration(30);
    transport->route("GET", rootPath,
        {Answer {.body = pcjson::document(QJsonValue::Null), .serverDate = server, .delay = Duration(1)},
            Answer {.body = pcjson::document(QJsonValue::Null), .delay = Duration(1)}});

    const Date sent = clock.now();
    // A QCoro task starts at the call, so the request is under way before the clock is advanced.
    QCoro::Task<PlanningCenterSample> dated = client->fetchSample(rootPath, {});
    clock.advance(Duration(1));
    const PlanningCenterSample withDate = runCoroutine(std::move(dated));
    EXPECT_EQ(withDate.sampledAt, sent + Duration(1));
    // The server's date is taken to be from the middle of the exchange: it lasted 1 s, so half of
    // that is added. Planning Center's time is then 30.5 s behind sampledAt.
    EXPECT_EQ(withDate.sourceNow, server + Duration(0.5));

    QCoro::Task<PlanningCenterSample> undated = client->fetchSample(rootPath, {});
    clock.advance(Duration(1));
    const PlanningCenterSample withoutDate = runCoroutine(std::move(undated));
    EXPECT_EQ(withoutDate.sampledAt, sent + Duration(2));
    // Without a server date the arrival itself counts as Planning Center's time, with no half-way
    // correction.
    EXPECT_EQ(withoutDate.sourceNow, withoutDate.sampledAt);
}

TEST_F(PlanningCenterClientTest, OrganizationIsReadBoundAndCut)
{
    const auto organization = [](const QJsonValue &data) { return body(pcjson::document(data)); };
    const auto named = [](const QString &id, const QJsonValue &name) {
        return pcjson::resource(u"Organization"_s, id, {{u"name"_s, name}});
    };
    // Longer than the 256 characters to which a name is cut.
    const QString longName(300, u'a');
    const struct {
        const char *name;
        Answer answer;
        std::optional<QString> boundTo; // the credential's organization before
        std::optional<PlanningCenterChoice> choice; // none: fails
        std::optional<PlanningCenterError::Case> error;
    } cases[] = {
        {"the organization", FakePlanningCenterTransport::fixture(u"organization.json"_s), std::nullopt,
            PlanningCenterChoice {u"100001"_s, u"Example Community Church"_s}, std::nullopt},
        {"already bound to it", FakePlanningCenterTransport::fixture(u"organization.json"_s), u"100001"_s,
            PlanningCenterChoice {u"100001"_s, u"Example Community Church"_s}, std::nullopt},
        {"an empty name", organization(named(u"7"_s, u""_s)), std::nullopt, PlanningCenterChoice {u"7"_s, u""_s},
            std::nullopt},
        {"a long name", organization(named(u"7"_s, longName)), std::nullopt,
            PlanningCenterChoice {u"7"_s, QString(256, u'a')}, std::nullopt},
        {"bound to another", FakePlanningCenterTransport::fixture(u"organization.json"_s), u"100002"_s, std::nullopt,
            PlanningCenterError::accountChanged},
        {"no data", organization(QJsonArray {}), std::nullopt, std::nullopt, PlanningCenterError::response},
        {"an invalid id", organization(named(u"100.001"_s, u"Church"_s)), std::nullopt, std::nullopt,
            PlanningCenterError::response},
        {"a name that is no text", organization(named(u"7"_s, 7)), std::nullopt, std::nullopt,
            PlanningCenterError::response},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Puts the case's organization into the stored credential; an empty optional means not
        // bound yet.
        start(test.boundTo);
        transport->route("GET", rootPath, test.answer);
        std::optional<PlanningCenterChoice> choice;
        const auto error = planningCenterErrorOf([&] { choice = runCoroutine(client->fetchOrganization({})); });
        EXPECT_EQ(error, test.error);
        EXPECT_EQ(choice, test.choice);
        // One request even in the failing cases: whether the organization fits is known only from
        // the answer.
        EXPECT_EQ(queriesTo(rootPath), (std::vector<QueryItems> {{{u"fields[Organization]"_s, u"name"_s}}}));
        // Bound as read: the stored credential keeps the name cut as the account cuts it.
        EXPECT_EQ(account->credentialOrganizationID(), choice ? std::optional(choice->id) : test.boundTo);
        if (choice) {
            EXPECT_EQ(store->stored->organizationName, choice->name);
        }
    }
}

TEST_F(PlanningCenterClientTest, ServiceTypesFollowThePagesAsTheyCome)
{
    transport->route("GET", serviceTypesPath, FakePlanningCenterTransport::fixture(u"service-types-page-1.json"_s),
        {{u"offset"_s, u"0"_s}});
    transport->route("GET", serviceTypesPath, FakePlanningCenterTransport::fixture(u"service-types-page-2.json"_s),
        {{u"offset"_s, u"100"_s}});
    transport->route("GET", serviceTypesPath, FakePlanningCenterTransport::fixture(u"service-types-page-3.json"_s),
        {{u"offset"_s, u"200"_s}});

    // No name is replaced or trimmed: the empty one stays empty and the spaces round Youth Night
    // are kept.
    EXPECT_EQ(runCoroutine(client->fetchServiceTypes({})),
        (QList<PlanningCenterChoice> {
            {u"200001"_s, u"Sunday Morning"_s},
            {u"200002"_s, u""_s},
            {u"200003"_s, u"Service"_s},
            {u"200005"_s, u"  Youth Night "_s},
        }));
    EXPECT_EQ(queriesTo(serviceTypesPath),
        (std::vector<QueryItems> {
            {{u"per_page"_s, u"100"_s}, {u"offset"_s, u"0"_s}, {u"fields[ServiceType]"_s, u"name"_s}},
            {{u"per_page"_s, u"100"_s}, {u"offset"_s, u"100"_s}, {u"fields[ServiceType]"_s, u"name"_s}},
            {{u"per_page"_s, u"100"_s}, {u"offset"_s, u"200"_s}, {u"fields[ServiceType]"_s, u"name"_s}},
        }));
}

TEST_F(PlanningCenterClientTest, ServiceTypesNeverAskForASixthPage)
{
    const QString longName(300, u'b');
    // One answer for all offsets, and it announces a next page each time, so only the client's own
    // limit can end the loop.
    transport->route("GET", serviceTypesPath,
        body(pcjson::document(
            QJsonArray {pcjson::resource(u"ServiceType"_s, u"1"_s, {{u"name"_s, longName}})}, {}, u"next"_s)));

    const QList<PlanningCenterChoice> choices = runCoroutine(client->fetchServiceTypes({}));
    // Five pages at most. Offsets go up by the page size of 100, not by the number of entries
    // received, which is one per page here.
    EXPECT_EQ(offsetsTo(serviceTypesPath), (std::vector<QString> {u"0"_s, u"100"_s, u"200"_s, u"300"_s, u"400"_s}));
    // Listed as Planning Center lists them: no duplicates removed.
    ASSERT_EQ(choices.size(), 5);
    EXPECT_EQ(choices.front(), (PlanningCenterChoice {u"1"_s, QString(256, u'b')}));
}

TEST_F(PlanningCenterClientTest, PlansAreOnePageNamedByDatesAndTitle)
{
    const QString plansPath = u"/services/v2/service_types/200001/plans"_s;
    transport->route(
        "GET", plansPath, FakePlanningCenterTransport::fixture(u"plans-future.json"_s), {{u"filter"_s, u"future"_s}});
    transport->route(
        "GET", plansPath, FakePlanningCenterTransport::fixture(u"plans-past.json"_s), {{u"filter"_s, u"past"_s}});

    // Dates and title are joined by a middle dot. When one is missing the other stands alone
    // without the dot, and with neither the name is empty.
    EXPECT_EQ(runCoroutine(client->fetchPlans(u"200001"_s, false)),
        (QList<PlanningCenterChoice> {
            {u"70001"_s, u"March 31, 2024 \u00B7 Easter Sunday"_s},
            {u"70002"_s, u"Baptism Night"_s},
            {u"70003"_s, u"April 7, 2024"_s},
            {u"70004"_s, u""_s},
        }));
    // The second argument picks past plans. They are asked for latest first and future plans
    // earliest first, so the one page of 50 holds those nearest to today.
    EXPECT_EQ(runCoroutine(client->fetchPlans(u"200001"_s, true)),
        (QList<PlanningCenterChoice> {{u"69999"_s, u"March 24, 2024 \u00B7 Palm Sunday"_s}}));
    EXPECT_EQ(queriesTo(plansPath),
        (std::vector<QueryItems> {
            {{u"filter"_s, u"future"_s}, {u"order"_s, u"sort_date"_s}, {u"per_page"_s, u"50"_s},
                {u"fields[Plan]"_s, u"title,dates,sort_date"_s}},
            {{u"filter"_s, u"past"_s}, {u"order"_s, u"-sort_date"_s}, {u"per_page"_s, u"50"_s},
                {u"fields[Plan]"_s, u"title,dates,sort_date"_s}},
        }));

    // The service type id is checked before anything is sent.
    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(client->fetchPlans(u"2000.01"_s, false)); }),
        PlanningCenterError::response);
    EXPECT_EQ(transport->requests().size(), 2u);
}

TEST_F(PlanningCenterClientTest, ServiceTimesAreTheServicePlanTimesSortedByStartOnly)
{
    transport->route("GET", planPath + u"/plan_times"_s, FakePlanningCenterTransport::fixture(u"plan-times.json"_s));
    const Date nine = Date::fromUnixSeconds(1'711'875'600); // 2024-03-31 09:00 UTC

    // Service 310 starts at 9:00 and ends at 8:00, 304 starts at 9:00 with no end, and 301 runs
    // from 11:00 to 12:15. With 310 ahead of 304, neither id nor name breaks a tie, so the sort
    // has to be stable.
    EXPECT_EQ(runCoroutine(client->fetchServiceTimes(selection())),
        (QList<PlanningCenterServiceTime> {
            // Equal starts keep Planning Center's order; an end before the start is shown as it is.
            {u"310"_s, u"Service"_s, nine, nine - Duration(3600)},
            {u"304"_s, u"Early"_s, nine, std::nullopt},
            {u"301"_s, u"Second Service"_s, nine + Duration(7200), nine + Duration(11'700)},
        }));
    EXPECT_EQ(queriesTo(planPath + u"/plan_times"_s),
        (std::vector<QueryItems> {
            {{u"per_page"_s, u"100"_s}, {u"fields[PlanTime]"_s, u"name,time_type,starts_at,ends_at"_s}}}));
}

TEST_F(PlanningCenterClientTest, ItemsAreFetchedPageByPageAndServedFromTheCacheForAMinute)
{
    // 100 + 100 + 50 makes 250 items. The loop ends at the third page because it announces no next
    // one; a short page alone does not end it, as the test of incomplete lists shows.
    transport->route("GET", itemsPath, itemsPage(1, 100, true), {{u"offset"_s, u"0"_s}});
    transport->route("GET", itemsPath, itemsPage(101, 100, true), {{u"offset"_s, u"100"_s}});
    transport->route("GET", itemsPath, itemsPage(201, 50, false), {{u"offset"_s, u"200"_s}});
    const Date fetchedAt = clock.now();

    const PlanningCenterDocument items = runCoroutine(client->fetchItems(selection()));
    EXPECT_EQ(items.data.size(), 250);
    EXPECT_EQ(items.included.size(), 250);
    EXPECT_EQ(items.data.back().id, u"250"_s);
    EXPECT_FALSE(items.hasMore);
    EXPECT_EQ(offsetsTo(itemsPath), (std::vector<QString> {u"0"_s, u"100"_s, u"200"_s}));
    EXPECT_EQ(queriesTo(itemsPath).front(),
        (QueryItems {
            {u"include"_s, u"item_times"_s},
            {u"order"_s, u"sequence"_s},
            {u"per_page"_s, u"100"_s},
            {u"offset"_s, u"0"_s},
            {u"fields[Item]"_s, u"title,length,sequence,item_type,service_position,item_times"_s},
            {u"fields[ItemTime]"_s, u"exclude,item,plan_time,plan"_s},
        }));
    ASSERT_TRUE(client->itemCache());
    // The organization id is part of the key because the path names only the service type and the
    // plan.
    EXPECT_EQ(client->itemCache()->key, u"100001"_s + planPath);
    EXPECT_EQ(client->itemCache()->date, fetchedAt);

    // At an age of 59.5 s the entry is still served, so the count stays at 3.
    clock.advance(Duration(59.5));
    EXPECT_EQ(runCoroutine(client->fetchItems(selection())), items);
    EXPECT_EQ(transport->count("GET", itemsPath), 3);

    // At exactly 60 s the entry has run out and all three pages are fetched again: 3 + 3 = 6.
    clock.advance(Duration(0.5));
    EXPECT_EQ(runCoroutine(client->fetchItems(selection())), items);
    EXPECT_EQ(transport->count("GET", itemsPath), 6);

    // Another organization's plan of the same path is another entry.
    runCoroutine(client->fetchItems(selection(u"100002"_s)));
    EXPECT_EQ(transport->count("GET", itemsPath), 9);
    // The cache holds one entry, so this plan has replaced the other organization's.
    EXPECT_EQ(client->itemCache()->key, u"100002"_s + planPath);
}

TEST_F(PlanningCenterClientTest, ItemsCarryTheirItemTimesForThePlannedSchedule)
{
    transport->route("GET", itemsPath, FakePlanningCenterTransport::fixture(u"items.json"_s));
    const PlanningCenterDocument items = runCoroutine(client->fetchItems(selection()));
    ASSERT_EQ(items.data.size(), 3);
    EXPECT_EQ(items.included.size(), 2);

    // The pre-service loop ends at the start; the opening song, after the header, 300 s later.
    const Date start = Date::fromUnixSeconds(1'711'875'600);
    const PlanningCenterClock::Service service {u"301"_s, start, std::nullopt};
    // The planned times come from the fetched document and the service's id and start; the service
    // has no end here. Item 9001 begins 600 s before the start and ends on it.
    EXPECT_EQ(PlanningCenterClock::plannedItemEnd(u"9001"_s, service, items), start);
    EXPECT_EQ(PlanningCenterClock::plannedItemStart(u"9001"_s, service, items), start - Duration(600));
    EXPECT_EQ(PlanningCenterClock::plannedItemEnd(u"9003"_s, service, items), start + Duration(300));
}

TEST_F(PlanningCenterClientTest, AnIncompleteItemListFailsAndKeepsTheCache)
{
    transport->route("GET", itemsPath, itemsPage(1, 3, false));
    runCoroutine(client->fetchItems(selection()));
    // A copy, so that later changes to the client's cache cannot alter what it is compared with.
    const std::optional<PlanningCenterClient::ItemCache> cached = client->itemCache();

    // In the second case the pages end properly, but 4 times 100 plus 101 makes 501 items, which
    // is refused. A list that cannot be read to its end is an error here, while service types are
    // returned as far as five pages reach.
    const struct {
        const char *name;
        std::vector<Answer> pages; // by offset 0, 100, ...
        int requests;
    } cases[] = {
        {"a fifth page that still announces more",
            {itemsPage(1, 1, true), itemsPage(2, 1, true), itemsPage(3, 1, true), itemsPage(4, 1, true),
                itemsPage(5, 1, true)},
            5},
        {"501 items without more pages",
            {itemsPage(1, 100, true), itemsPage(101, 100, true), itemsPage(201, 100, true), itemsPage(301, 100, true),
                itemsPage(401, 101, false)},
            5},
        {"a page that fails", {itemsPage(1, 100, true), status(500)}, 2},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // The route set up first has no query items and so answers any offset; it and the routes
        // of the case before have to go.
        transport->clearRoutes();
        for (std::size_t page = 0; page < test.pages.size(); ++page)
            transport->route("GET", itemsPath, test.pages[page], {{u"offset"_s, QString::number(page * 100)}});
        // The transport is shared by the cases and its count keeps growing, so only the difference
        // belongs to this one.
        const int before = transport->count("GET", itemsPath);
        // Past the cache's minute, so that every case asks Planning Center.
        clock.advance(Duration(60));

        // Organization 100002 has another cache key than the stored entry, so a partial list that
        // got stored would show in the key below. Which PlanningCenterError comes is left open,
        // only that one does.
        EXPECT_TRUE(planningCenterErrorOf([this] { runCoroutine(client->fetchItems(selection(u"100002"_s))); }));
        EXPECT_EQ(transport->count("GET", itemsPath) - before, test.requests);
        ASSERT_TRUE(client->itemCache());
        EXPECT_EQ(client->itemCache()->key, cached->key);
        EXPECT_EQ(client->itemCache()->date, cached->date);
        // Only a complete list may replace the entry; pages received before a failure are dropped.
        EXPECT_EQ(client->itemCache()->value, cached->value);
    }
}

TEST_F(PlanningCenterClientTest, ACancelledItemFetchStoresNothing)
{
    // The delay holds the answer back, so that the cancellation comes while the request is under
    // way.
    Answer slow = itemsPage(1, 3, false);
    slow.delay = Duration(1);
    transport->route("GET", itemsPath, slow);
    CancellationSource cancellation;

    QCoro::Task<PlanningCenterDocument> fetch = client->fetchItems(selection(), cancellation.token());
    cancellation.cancel();
    // The answer falls due only now, after the cancellation; the fetch must end as cancelled and
    // leave the cache empty.
    clock.advance(Duration(1));
    EXPECT_THROW(runCoroutine(std::move(fetch)), Cancelled);
    EXPECT_FALSE(client->itemCache());

    // Cancelled before the request: nothing is sent either.
    EXPECT_THROW(runCoroutine(client->fetchItems(selection(), cancellation.token())), Cancelled);
    // Still the one request of the first fetch: the token stays cancelled, and the second fetch
    // notices that before it sends.
    EXPECT_EQ(transport->count("GET", itemsPath), 1);
}

} // namespace
} // namespace veltrane
