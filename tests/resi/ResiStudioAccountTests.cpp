/*
 * Checks how a Resi Studio account signs in, renews, restores, rejects a token and signs out,
 * using a fake transport, a fake credential store and a virtual clock. A test usually routes
 * canned answers and seeds the store before it builds the account, because construction already
 * publishes a valid stored credential. Coroutines are either run to their end or started and left
 * waiting on a held request, so that a second action can come in between. The results are read
 * from the requests sent, the stored credential, the published fields and two identifiers. The
 * revision changes when the published sign-in changes; the generation changes when a sign-in
 * attempt is started, cancelled or overtaken by a sign-out, and both stay put through input that
 * is refused.
 */
#include "tests/support/QtPrinters.h"

#include "model/ClockAndBudgets.h"
#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "resi/ResiStudioAccount.h"
#include "tests/support/FakeResiCredentialStore.h"
#include "tests/support/FakeResiStudioTransport.h"
#include "tests/support/ResiAccessToken.h"
#include "tests/support/ResiStudioErrorOf.h"
#include "tests/support/ResiStudioIDs.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Answer = FakeResiStudioTransport::Answer;

// Answers are routed by method and path, without host or query: the login request carries
// ?newToken=true and is still answered by this path.
const QString loginPath = u"/api/v3/login"_s;
const QString userPath = u"/api_v2.svc/users/me"_s;
const QString tokenPath = u"/v1/oauth/token"_s;
// As Resi's user answer names it: in capitals.
const QString customer = resiCustomerID.toUpper();
// The API-client sign-in publishes and stores this spelling even when the token's claim has the
// upper-case one, whereas the password sign-in keeps the user answer's spelling.
const QString &customerLower = resiCustomerID;
const QString otherCustomer = u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s;
// Also the normalized form: tests enter this id in capitals with blanks around it and expect
// exactly this text in the request.
const QString clientID = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;

QString venueDecodersPath(const QString &customerID)
{
    return u"/api/v3/customers/"_s + customerID + u"/venuedecoders"_s;
}

// The subject serves to make tokens for one customer differ as text, so that an old stored token
// can be told from a renewed one.
QString tokenFor(const QString &customerID, const QString &subject = u"client"_s)
{
    QJsonObject claims = resiCustomerClaims(u"resi.io"_s, customerID);
    claims.insert(u"sub"_s, subject);
    return resiAccessToken(claims);
}

// The body is an empty object because the sign-in takes both its values from the Set-Cookie
// headers.
Answer loginAnswer(HTTPHeaders setCookies, int status = 200)
{
    return Answer {status, std::move(setCookies), "{}"};
}

Answer standardLogin()
{
    return loginAnswer({{"Set-Cookie", "livingas1=login-1; Domain=central.resi.io; Path=/; Secure; HttpOnly"},
        {"Set-Cookie", "refreshToken=refresh-1; Path=/; Secure"}});
}

Answer userAnswer(QJsonObject user)
{
    return Answer {200, {}, json::write(user)};
}

Answer standardUser()
{
    return userAnswer({{u"customerId"_s, customer}, {u"customerName"_s, u"Grace Chapel"_s}});
}

// An expiresIn of std::nullopt leaves the field out of the answer, while a JSON null writes it as
// null. Being a QJsonValue, it can also carry text, which the sign-in must refuse.
Answer tokenAnswer(const QString &accessToken, std::optional<QJsonValue> expiresIn = 3600)
{
    QJsonObject body {{u"access_token"_s, accessToken}, {u"token_type"_s, u"Bearer"_s}};
    if (expiresIn)
        body.insert(u"expires_in"_s, *expiresIn);
    return Answer {200, {}, json::write(body)};
}

// The top level has to be an array: an object with status 200 in its place fails the API-client
// sign-in.
Answer venueDecoders()
{
    return Answer {200, {},
        json::write(QJsonArray {
            QJsonObject {{u"venue"_s, QJsonObject {{u"uuid"_s, otherCustomer}, {u"userName"_s, u"Main Hall"_s}}}}})};
}

// Stands for a password sign-in made earlier. It sets neither an expiry nor an API client, and
// validCredential hands it back without a request. The token can be chosen so that tests can tell
// two such credentials apart.
ResiStudioCredential passwordCredential(QString token = u"login-0"_s)
{
    ResiStudioCredential credential;
    credential.token = std::move(token);
    credential.refreshCookie = u"refresh-0"_s;
    credential.customerID = customer;
    credential.organizationName = u"Grace Chapel"_s;
    return credential;
}

// Runs the event loop until the coroutine has ended. Callers assert the returned value before they
// read the outcome's error or result, which mean nothing until then.
template <typename T> bool processEventsUntilDone(const std::shared_ptr<CoroutineOutcome<T>> &outcome)
{
    return processEventsUntil([&outcome] { return outcome->done; });
}

// Keeps the fakes for one test and leaves building the account to the test, since what the store
// holds at that moment decides whether the account starts signed in. The store and transport
// outlive an account that is replaced in a loop, so stored credentials, routes and recorded
// requests carry over from case to case unless a test resets them.
class ResiStudioAccountTest : public ::testing::Test {
protected:
    // Replaces any earlier account; the new one is constructed before the old one is destroyed.
    // The signals are connected after construction, so nothing emitted by the constructor is
    // counted. Neither changes nor revisions is reset here. The account is the context object of
    // its own connections, so they end with it.
    ResiStudioAccount &makeAccount()
    {
        account = std::make_unique<ResiStudioAccount>(store, budgets, transport);
        QObject::connect(account.get(), &ResiStudioAccount::changed, account.get(), [this] { ++changes; });
        QObject::connect(account.get(), &ResiStudioAccount::revisionChanged, account.get(),
            [this](const QUuid &revision) { revisions.append(revision); });
        return *account;
    }

    // Routed answers stay in place for later requests, so one call serves several sign-ins in the
    // same test.
    void answerPasswordSignIn()
    {
        transport->route("POST", loginPath, standardLogin());
        transport->route("GET", userPath, standardUser());
    }

    // The claim names the customer in capitals but the venue decoders are routed under the other
    // spelling, so the sign-in gets its answer only if it normalizes the id before building the
    // path.
    void answerAPIClientSignIn(std::optional<QJsonValue> expiresIn = 3600)
    {
        transport->route("POST", tokenPath, tokenAnswer(tokenFor(customer), expiresIn));
        transport->route("GET", venueDecodersPath(customerLower), venueDecoders());
    }

    // Blocks until the sign-in has ended and throws its error to the caller. Tests that must act
    // while an attempt is running use startCoroutine instead.
    void signIn(const QString &user = u"pat@example.com"_s, const QString &password = u"pw"_s)
    {
        runCoroutine(account->signIn(user, password));
    }

    void signInWithAPIClient(const QString &id = clientID, const QString &secret = u"s3cret"_s)
    {
        runCoroutine(account->signInWithAPIClient(id, secret));
    }

    // A stored API-client credential whose token expired.
    ResiStudioCredential storeExpiredAPIClient()
    {
        ResiStudioCredential credential;
        credential.token = tokenFor(customerLower, u"old"_s);
        credential.customerID = customerLower;
        credential.organizationName = u"Resi API client"_s;
        credential.apiClient = ResiStudioAPIClient {clientID, u"s3cret"_s};
        // An expiry equal to the current time already counts as expired, so the clock need not be
        // advanced.
        credential.expiresAt = clock.now();
        // The store is written directly, without the account noticing. Call this before
        // makeAccount to have the credential published, or afterwards to change the store beneath
        // a running account.
        store->stored = credential;
        return credential;
    }

    int requests(const QByteArray &method, const QString &path) const { return transport->count(method, path); }

    VirtualClock clock;
    ClockAndBudgets budgets {clock};
    std::shared_ptr<FakeResiCredentialStore> store = std::make_shared<FakeResiCredentialStore>();
    std::shared_ptr<FakeResiStudioTransport> transport = std::make_shared<FakeResiStudioTransport>(clock);
    std::unique_ptr<ResiStudioAccount> account;
    int changes = 0;
    // What revisionChanged announced.
    QList<QUuid> revisions;
};

TEST_F(ResiStudioAccountTest, PasswordSignInStoresTheLoginCookiesAndPublishesTheUser)
{
    makeAccount();
    answerPasswordSignIn();
    const QUuid revision = account->revision();
    const QUuid generation = account->generation();

    // The blanks and the line break around the user name must not reach the request, while the
    // password goes out exactly as typed, blanks included.
    signIn(u"  pat@example.com\n"_s, u" pass word "_s);

    ASSERT_EQ(transport->requests().size(), 2);
    const ResiStudioRequest &login = transport->requests()[0];
    EXPECT_EQ(login.url.absoluteString(), u"https://central.resi.io/api/v3/login?newToken=true"_s);
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.timeout, Duration(60));
    // The whole list is compared, so the login must carry no Cookie or Authorization header.
    EXPECT_EQ(login.headers, (HTTPHeaders {{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
    EXPECT_EQ(json::parse(login.body),
        QJsonValue(QJsonObject {{u"userName"_s, u"pat@example.com"_s}, {u"password"_s, u" pass word "_s}}));
    const ResiStudioRequest &user = transport->requests()[1];
    EXPECT_EQ(user.url.absoluteString(), u"https://central.resi.io/api_v2.svc/users/me"_s);
    // These cookies come straight from the login answer. Nothing has been stored yet at this
    // point, since a failing user answer must leave the store as it was.
    EXPECT_TRUE(user.headers.contains({"Cookie", "livingas1=login-1; refreshToken=refresh-1"}));

    ResiStudioCredential expected;
    expected.token = u"login-1"_s;
    expected.refreshCookie = u"refresh-1"_s;
    expected.customerID = customer; // as sent, upper case
    expected.organizationName = u"Grace Chapel"_s;
    EXPECT_EQ(store->stored, expected);
    EXPECT_EQ(account->customerID(), customer);
    EXPECT_EQ(account->organizationName(), u"Grace Chapel"_s);
    EXPECT_FALSE(account->signingIn());
    EXPECT_NE(account->revision(), revision);
    EXPECT_NE(account->generation(), generation);
    // How many changed signals a sign-in sends is left open, but revisionChanged must come exactly
    // once and carry the revision the account now reports.
    EXPECT_GE(changes, 1);
    EXPECT_EQ(revisions, QList {account->revision()});
}

TEST_F(ResiStudioAccountTest, UnusableSignInInputIsRejectedWithoutARequest)
{
    // Each é is one character but two bytes in UTF-8, so this name has 640 bytes and passes only
    // because the user name's limit counts characters.
    const QString name320 = QString(u"é"_s).repeated(320);
    // The user name is measured before it is trimmed: 320 characters and three spaces make 323 and
    // are refused, although the trimmed name would fit. Passwords are measured in UTF-8 bytes:
    // 2048 times é gives 4096 bytes and passes, 2049 times gives 4098 and fails. The client id may
    // have blanks around it and capitals, but no braces, and the secret may have at most 512
    // bytes.
    const struct {
        const char *name;
        bool apiClient;
        QString first;
        QString second;
        bool accepted;
    } cases[] = {
        {"user name of 320 characters", false, name320, u"pw"_s, true},
        {"user name of 320 characters and three spaces", false, name320 + u"   "_s, u"pw"_s, false},
        {"user name of spaces", false, u"   "_s, u"pw"_s, false},
        {"empty password", false, u"pat"_s, u""_s, false},
        {"password of 4096 bytes", false, u"pat"_s, QString(4096, u'p'), true},
        {"password of 4097 bytes", false, u"pat"_s, QString(4097, u'p'), false},
        {"password of 4096 bytes in 2048 characters", false, u"pat"_s, QString(2048, u'é'), true},
        {"password of 4098 bytes in 2049 characters", false, u"pat"_s, QString(2049, u'é'), false},
        {"client id with blanks and capitals", true, u" 0F8FAD5B-D9CB-469F-A165-70867728950E\n"_s, u"s"_s, true},
        {"client id not a UUID", true, u"client"_s, u"s"_s, false},
        {"client id in braces", true, u'{' + clientID + u'}', u"s"_s, false},
        {"empty secret", true, clientID, u""_s, false},
        {"secret of 512 bytes", true, clientID, QString(512, u's'), true},
        {"secret of 513 bytes", true, clientID, QString(513, u's'), false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Starting each case signed out means that a customer published below can only come from
        // this case's sign-in.
        store->stored.reset();
        makeAccount();
        answerPasswordSignIn();
        answerAPIClientSignIn();
        // The transport keeps the requests of earlier cases, so a refused input is recognized by
        // the count not growing.
        const std::size_t before = transport->requests().size();
        const QUuid generation = account->generation();
        // startCoroutine keeps the error in the outcome instead of throwing it, which lets
        // accepted and refused cases share the code up to here.
        const auto outcome = test.apiClient ? startCoroutine(account->signInWithAPIClient(test.first, test.second))
                                            : startCoroutine(account->signIn(test.first, test.second));
        ASSERT_TRUE(processEventsUntilDone(outcome));
        if (test.accepted) {
            EXPECT_FALSE(outcome->error);
            EXPECT_TRUE(account->customerID());
        } else {
            EXPECT_EQ(resiStudioErrorOf(outcome->error), ResiStudioError::rejected);
            EXPECT_EQ(transport->requests().size(), before);
            // Refused input does not begin an attempt, so the generation stays as it was.
            EXPECT_EQ(account->generation(), generation);
            EXPECT_FALSE(store->stored);
        }
    }

    // A second sign-in while one runs.
    store->stored.reset();
    makeAccount();
    transport->holdNext("POST", loginPath);
    const auto running = startCoroutine(account->signIn(u"pat"_s, u"pw"_s));
    // Read after the first attempt has begun, so the comparison below shows that the two refused
    // attempts did not disturb the running one.
    const QUuid generation = account->generation();
    EXPECT_EQ(resiStudioErrorOf([&] { signIn(); }), ResiStudioError::rejected);
    EXPECT_EQ(resiStudioErrorOf([&] { signInWithAPIClient(); }), ResiStudioError::rejected);
    EXPECT_EQ(account->generation(), generation);
    EXPECT_TRUE(account->signingIn());
    // The first attempt is let through and finished before the test ends, so that no suspended
    // coroutine outlives the fixture's objects.
    transport->release();
    ASSERT_TRUE(processEventsUntilDone(running));
}

TEST_F(ResiStudioAccountTest, TheLoginCookieIsTheFirstSecureOneOfTheServicesDomain)
{
    const struct {
        const char *name;
        // The header's name is matched in any case, and one field may hold several cookies
        // separated by line breaks. In the case with three lines the first refreshToken, r-1, is
        // taken and r-2 ignored.
        HTTPHeaders headers;
        // To qualify, a cookie needs the exact name, the Secure attribute and a domain that is
        // absent, the login host or resi.io, the latter two with or without a leading period. A
        // sibling such as other.resi.io does not count.
        std::optional<QString> token; // none: the sign-in fails with `error`
        std::optional<QString> refreshCookie;
        // An unusable login cookie counts as a bad answer. An unusable refresh cookie shows up
        // later, when the Cookie header for the user request is built, and so ends in another
        // error.
        ResiStudioError::Case error = ResiStudioError::response;
    } cases[] = {
        {"foreign domain first, then the host's",
            {{"Set-Cookie", "livingas1=foreign; Domain=evil.example; Secure"},
                {"Set-Cookie", "livingas1=ours; Domain=central.resi.io; Secure"}},
            u"ours"_s, std::nullopt},
        {"not secure first, then secure",
            {{"Set-Cookie", "livingas1=plain; Domain=central.resi.io"},
                {"Set-Cookie", "livingas1=ours; Domain=.resi.io; Secure"}},
            u"ours"_s, std::nullopt},
        {"the host with a leading period", {{"Set-Cookie", "livingas1=ours; Domain=.central.resi.io; Secure"}},
            u"ours"_s, std::nullopt},
        {"the registrable domain", {{"Set-Cookie", "livingas1=ours; Domain=resi.io; Secure"}}, u"ours"_s, std::nullopt},
        {"no domain: the login host", {{"Set-Cookie", "livingas1=ours; Secure"}}, u"ours"_s, std::nullopt},
        {"one field of several lines, with the refresh cookie",
            {{"set-cookie", "refreshToken=r-1; Secure\nlivingas1=ours; Secure\nrefreshToken=r-2"}}, u"ours"_s,
            u"r-1"_s},
        {"not secure", {{"Set-Cookie", "livingas1=plain; Domain=central.resi.io"}}, std::nullopt, std::nullopt},
        {"a sibling host", {{"Set-Cookie", "livingas1=x; Domain=other.resi.io; Secure"}}, std::nullopt, std::nullopt},
        {"a name in another case", {{"Set-Cookie", "LivingAs1=x; Secure"}}, std::nullopt, std::nullopt},
        {"a value with a backslash", {{"Set-Cookie", "livingas1=a\\b; Secure"}}, std::nullopt, std::nullopt},
        {"no cookie", {}, std::nullopt, std::nullopt},
        // The first qualifying cookie decides; a later good one does not save it.
        {"first qualifying value unusable",
            {{"Set-Cookie", "livingas1=a\\b; Secure"}, {"Set-Cookie", "livingas1=ours; Secure"}}, std::nullopt,
            std::nullopt},
        // The refresh cookie is taken untested, and cannot then be sent.
        {"refresh cookie with a backslash",
            {{"Set-Cookie", "livingas1=ours; Secure"}, {"Set-Cookie", "refreshToken=a\\b"}}, std::nullopt, std::nullopt,
            ResiStudioError::signIn},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // An earlier sign-in is put in place so that a failing case can show it untouched.
        store->stored = passwordCredential();
        makeAccount();
        transport->route("POST", loginPath, loginAnswer(test.headers));
        transport->route("GET", userPath, standardUser());
        const int userRequests = requests("GET", userPath);

        const auto error = resiStudioErrorOf([&] { signIn(); });

        if (test.token) {
            EXPECT_EQ(error, std::nullopt);
            ASSERT_TRUE(store->stored);
            EXPECT_EQ(store->stored->token, *test.token);
            // Where the login sets no refresh cookie, none may be stored: refresh-0 of the
            // replaced credential must not carry over.
            EXPECT_EQ(store->stored->refreshCookie, test.refreshCookie);
        } else {
            EXPECT_EQ(error, test.error);
            // All the failing cases end before the user request goes out, including the one whose
            // refresh cookie cannot be sent.
            EXPECT_EQ(requests("GET", userPath), userRequests);
            EXPECT_EQ(store->stored, passwordCredential());
        }
        EXPECT_FALSE(account->signingIn());
    }
}

TEST_F(ResiStudioAccountTest, TheCurrentUserNamesTheOrganization)
{
    // Longer than the 256 characters that are kept. The name is cut, unlike an overlong user name,
    // which refuses the sign-in.
    const QString name300 = QString(u"ñ"_s).repeated(300);
    const struct {
        const char *name;
        Answer answer;
        // A missing name or one that is no text falls back to "Resi Studio", but an empty text is
        // kept as it is. The customer id has no fallback: without a plain UUID the sign-in fails.
        std::optional<QString> organization; // none: the sign-in fails with `error`
        ResiStudioError::Case error = ResiStudioError::response;
    } cases[] = {
        {"named", standardUser(), u"Grace Chapel"_s},
        {"no name", userAnswer({{u"customerId"_s, customer}}), u"Resi Studio"_s},
        {"a name that is no text", userAnswer({{u"customerId"_s, customer}, {u"customerName"_s, 12}}),
            u"Resi Studio"_s},
        {"a name of 300 characters", userAnswer({{u"customerId"_s, customer}, {u"customerName"_s, name300}}),
            name300.left(256)},
        {"an empty name", userAnswer({{u"customerId"_s, customer}, {u"customerName"_s, u""_s}}), u""_s},
        {"customer in braces", userAnswer({{u"customerId"_s, u'{' + customer + u'}'}}), std::nullopt},
        {"customer a number", userAnswer({{u"customerId"_s, 5}}), std::nullopt},
        {"no customer", userAnswer({{u"customerName"_s, u"x"_s}}), std::nullopt},
        {"not an object", Answer {200, {}, "[]"}, std::nullopt},
        {"401", Answer {401, {}, "{}"}, std::nullopt, ResiStudioError::signIn},
        {"403", Answer {403, {}, "{}"}, std::nullopt, ResiStudioError::denied},
        {"500", Answer {500, {}, "{}"}, std::nullopt, ResiStudioError::network},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        store->stored.reset();
        makeAccount();
        transport->route("POST", loginPath, standardLogin());
        transport->route("GET", userPath, test.answer);

        const auto error = resiStudioErrorOf([&] { signIn(); });

        // One field decides all three checks: with an organization the sign-in must succeed,
        // publish the name and store a credential; without one it must fail and leave both empty.
        EXPECT_EQ(error, test.organization ? std::nullopt : std::optional(test.error));
        EXPECT_EQ(account->organizationName(), test.organization);
        EXPECT_EQ(store->stored.has_value(), test.organization.has_value());
    }

    // Not JSON: the reader's error; the login itself refused: rejected.
    makeAccount();
    // The login route of the last case is still in place, so this sign-in gets as far as the user
    // request.
    transport->route("GET", userPath, Answer {200, {}, "<html>"});
    EXPECT_THROW(signIn(), json::DecodingError);
    // The attempt must also be closed when the error is not one of the account's own; otherwise
    // later sign-ins would be refused as overlapping.
    EXPECT_FALSE(account->signingIn());
    // The status is judged before the cookies, since each of these answers carries a good login
    // cookie. A 429 is an ordinary refusal here, whereas the token request reports it as rate
    // limiting.
    for (const int status : {302, 401, 429, 500}) {
        transport->route("POST", loginPath, loginAnswer({{"Set-Cookie", "livingas1=ours; Secure"}}, status));
        EXPECT_EQ(resiStudioErrorOf([&] { signIn(); }), ResiStudioError::rejected) << status;
    }
    EXPECT_FALSE(store->stored);
}

TEST_F(ResiStudioAccountTest, APIClientSignInChecksTheTokensOrganizationAndStoresItsExpiry)
{
    // The stored expiry lies 30 seconds before the real one, or at half the lifetime if that is
    // later: 3600 gives 3570, and 40 gives 20, not 10. The result is never under half a second, so
    // 0.5, 0 and -20 all give 0.5. An absent or null lifetime counts as 300 seconds and gives 270.
    // Lifetimes are capped at 86400, so 100000 gives 86370.
    const struct {
        std::optional<QJsonValue> expiresIn;
        double renewAfter; // seconds after the answer
    } cases[] = {
        {3600, 3570},
        {40, 20},
        {0.5, 0.5},
        {0, 0.5},
        {-20, 0.5},
        {std::nullopt, 270},
        {QJsonValue(QJsonValue::Null), 270},
        {100000, 86370},
        {86400, 86370},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(json::write(QJsonArray {test.expiresIn.value_or(QJsonValue(u"absent"_s))}).toStdString());
        store->stored = passwordCredential();
        makeAccount();
        answerAPIClientSignIn(test.expiresIn);
        // Moves the start of each case, so that cases with the same delay, such as the absent and
        // the null lifetime, still expect different expiry times.
        clock.advance(1s);

        // The client id is trimmed and put in lower case, but the blanks around the secret are
        // part of it and must be sent and stored.
        signInWithAPIClient(u" 0F8FAD5B-D9CB-469F-A165-70867728950E "_s, u" s3cret "_s);

        // The requests of all cases pile up in one list; a successful API-client sign-in adds two,
        // so its token request is the last but one.
        const ResiStudioRequest &tokenRequest = transport->requests().end()[-2];
        EXPECT_EQ(tokenRequest.url.absoluteString(), u"https://auth.resi.io/v1/oauth/token"_s);
        EXPECT_EQ(tokenRequest.method, "POST");
        EXPECT_EQ(json::parse(tokenRequest.body),
            QJsonValue(QJsonObject {{u"client_id"_s, clientID}, {u"client_secret"_s, u" s3cret "_s},
                {u"grant_type"_s, u"client_credentials"_s}}));
        const ResiStudioRequest &venues = transport->requests().back();
        // The token claims the customer in capitals, yet the path has the normalized spelling.
        EXPECT_EQ(venues.url.path(), venueDecodersPath(customerLower));
        EXPECT_TRUE(venues.headers.contains({"Authorization", "Bearer " + tokenFor(customer).toLatin1()}));

        ASSERT_TRUE(store->stored);
        EXPECT_EQ(store->stored->token, tokenFor(customer));
        EXPECT_EQ(store->stored->customerID, customerLower);
        EXPECT_EQ(store->stored->organizationName, u"Resi API client"_s);
        // The password credential seeded above had a refresh cookie; the new credential replaces
        // it whole instead of being merged into it.
        EXPECT_EQ(store->stored->refreshCookie, std::nullopt);
        EXPECT_EQ(store->stored->apiClient, (ResiStudioAPIClient {clientID, u" s3cret "_s}));
        EXPECT_EQ(store->stored->expiresAt, clock.now() + Duration(test.renewAfter));
        EXPECT_EQ(account->customerID(), customerLower);
        EXPECT_EQ(account->organizationName(), u"Resi API client"_s);
    }
}

TEST_F(ResiStudioAccountTest, TokenAnswersThatCannotBeUsedFailTheSignIn)
{
    // Builds a token of three pieces around a chosen payload, encoded as base64url. The outer
    // pieces are fixed, so a case fails because of its payload and not its shape.
    const auto withPayload = [](const QByteArray &payload) {
        return u"aGVhZA."_s + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding)) + u".c2ln"_s;
    };
    // The failures come from three error types: rateLimited is a SharedTimerError, decoding is a
    // thrown json::DecodingError, and the others are ResiStudioError cases. Hence the enum in
    // place of one expected error value.
    enum class Failure { rateLimited, decoding, rejected, response, denied };
    const struct {
        const char *name;
        Answer token;
        Failure failure;
        // A usable answer by default, so that the token alone is at fault. The last two cases turn
        // this round, with a good token and a bad venue decoder answer.
        Answer venues = venueDecoders();
    } cases[] = {
        {"429", Answer {429, {}, "{}"}, Failure::rateLimited},
        {"400", Answer {400, {}, "{}"}, Failure::rejected},
        {"401", Answer {401, {}, "{}"}, Failure::rejected},
        {"expires_in as text", tokenAnswer(tokenFor(customer), u"3600"_s), Failure::decoding},
        {"no access_token", Answer {200, {}, R"({"expires_in":60})"}, Failure::decoding},
        {"not JSON", Answer {200, {}, "token"}, Failure::decoding},
        {"two pieces", tokenAnswer(u"aaa.bbb"_s), Failure::response},
        {"four pieces", tokenAnswer(tokenFor(customer) + u".x"_s), Failure::response},
        {"a space in the token", tokenAnswer(tokenFor(customer).replace(u'.', u" ."_s)), Failure::response},
        {"payload not base64", tokenAnswer(u"a.b!c.d"_s), Failure::response},
        {"payload not JSON", tokenAnswer(withPayload("claims")), Failure::decoding},
        {"payload an array", tokenAnswer(withPayload("[]")), Failure::response},
        {"no claim", tokenAnswer(resiAccessToken({{u"sub"_s, u"x"_s}})), Failure::response},
        {"claim of another domain", tokenAnswer(resiAccessToken(resiCustomerClaims(u"resi.test"_s, customer))),
            Failure::response},
        {"claim not a UUID", tokenAnswer(resiAccessToken(resiCustomerClaims(u"resi.io"_s, u"customer"_s))),
            Failure::response},
        {"venue decoders refused", tokenAnswer(tokenFor(customer)), Failure::denied, Answer {403, {}, "[]"}},
        {"venue decoders unreadable", tokenAnswer(tokenFor(customer)), Failure::response, Answer {200, {}, "{}"}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // The token is checked against the venue decoders before anything is saved, so even a
        // failure at that last request must leave this earlier credential alone.
        store->stored = passwordCredential();
        makeAccount();
        transport->route("POST", tokenPath, test.token);
        transport->route("GET", venueDecodersPath(customerLower), test.venues);

        switch (test.failure) {
        case Failure::rateLimited:
            EXPECT_EQ(sharedTimerErrorOf([&] { signInWithAPIClient(); }), SharedTimerError::rateLimited);
            break;
        case Failure::decoding:
            EXPECT_THROW(signInWithAPIClient(), json::DecodingError);
            break;
        case Failure::rejected:
            EXPECT_EQ(resiStudioErrorOf([&] { signInWithAPIClient(); }), ResiStudioError::rejected);
            break;
        case Failure::response:
            EXPECT_EQ(resiStudioErrorOf([&] { signInWithAPIClient(); }), ResiStudioError::response);
            break;
        case Failure::denied:
            EXPECT_EQ(resiStudioErrorOf([&] { signInWithAPIClient(); }), ResiStudioError::denied);
            break;
        }
        EXPECT_EQ(store->stored, passwordCredential());
        // The account goes on publishing the former sign-in: a failed attempt does not sign anyone
        // out.
        EXPECT_EQ(account->customerID(), customer);
        EXPECT_FALSE(account->signingIn());
    }
}

TEST_F(ResiStudioAccountTest, AnAttemptOvertakenByCancelOrSignOutChangesNothing)
{
    for (const bool signOut : {false, true}) {
        SCOPED_TRACE(signOut ? "sign-out" : "cancel");
        store->stored = passwordCredential();
        makeAccount();
        answerPasswordSignIn();
        // Keeps the login unanswered, so that the cancel or sign-out arrives in the middle of the
        // attempt.
        transport->holdNext("POST", loginPath);
        const auto outcome = startCoroutine(account->signIn(u"pat"_s, u"pw"_s));
        EXPECT_TRUE(account->signingIn());
        // Read once the attempt is running, so the change seen below comes from the cancel or
        // sign-out and not from the start.
        const QUuid generation = account->generation();

        if (signOut)
            runCoroutine(account->signOut());
        else
            account->cancelSignIn();
        // The attempt is over at once, without waiting for the held answer.
        EXPECT_FALSE(account->signingIn());
        EXPECT_NE(account->generation(), generation);
        const QUuid after = account->generation();

        // The late answer is a good one with usable cookies, and the coroutine must still drop it:
        // no user request, no store write and no further change of generation.
        transport->release();
        ASSERT_TRUE(processEventsUntilDone(outcome));
        // The overtaken caller gets the account's own canceled error, unlike a caller that cancels
        // its own token, which gets Cancelled.
        EXPECT_EQ(resiStudioErrorOf(outcome->error), ResiStudioError::canceled);
        EXPECT_EQ(requests("GET", userPath), 0);
        EXPECT_FALSE(account->signingIn());
        EXPECT_EQ(account->generation(), after);
        if (signOut) {
            EXPECT_FALSE(store->stored);
            EXPECT_EQ(account->customerID(), std::nullopt);
        } else {
            // A cancel drops the attempt only; the sign-in that was there before stays stored and
            // published.
            EXPECT_EQ(store->stored, passwordCredential());
            EXPECT_EQ(account->customerID(), customer);
        }
    }

    // Cancelling while nothing runs does nothing.
    const QUuid generation = account->generation();
    account->cancelSignIn();
    EXPECT_EQ(account->generation(), generation);

    // The caller's own cancellation is the platform's, not the account's.
    CancellationSource caller;
    transport->holdNext("POST", loginPath);
    const auto outcome = startCoroutine(account->signIn(u"pat"_s, u"pw"_s, caller.token()));
    // The held request is not released in this part: cancelling the token has to be enough to end
    // the wait.
    caller.cancel();
    ASSERT_TRUE(processEventsUntilDone(outcome));
    EXPECT_THROW(std::rethrow_exception(outcome->error), Cancelled);
    EXPECT_FALSE(account->signingIn());
}

TEST_F(ResiStudioAccountTest, RestoreAndConstructionPublishOnlyAValidStoredCredential)
{
    // Complete but for a customer id that is no UUID, which is enough to keep the credential from
    // being published.
    ResiStudioCredential invalid = passwordCredential();
    invalid.customerID = u"not a UUID"_s;
    store->stored = invalid;
    makeAccount();
    EXPECT_EQ(account->customerID(), std::nullopt);
    const QUuid revision = account->revision();

    account->restoreSavedCredential();
    EXPECT_EQ(account->customerID(), std::nullopt);
    EXPECT_EQ(store->stored, invalid); // neither published nor deleted
    // The store now holds a good credential but cannot be read. The restore must swallow that
    // error, as the call below stands outside any check for a throw.
    store->failLoad = true;
    store->stored = passwordCredential();
    account->restoreSavedCredential();
    EXPECT_EQ(account->customerID(), std::nullopt);
    EXPECT_EQ(account->revision(), revision);
    // Restores that publish nothing must send no signal either, so that listeners do not react to
    // a sign-in that did not change.
    EXPECT_EQ(changes, 0);

    store->failLoad = false;
    account->restoreSavedCredential();
    EXPECT_EQ(account->customerID(), customer);
    EXPECT_EQ(account->organizationName(), u"Grace Chapel"_s);
    EXPECT_NE(account->revision(), revision);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(revisions, QList {account->revision()});

    // Signed in already: nothing is read again.
    const QUuid restored = account->revision();
    // Changes the store beneath the account, so that a second read would show up as another
    // customer.
    store->stored->customerID = otherCustomer;
    account->restoreSavedCredential();
    EXPECT_EQ(account->customerID(), customer);
    EXPECT_EQ(account->revision(), restored);

    // A new account starts from the store, without a new revision to react to.
    makeAccount();
    // The same changed credential that the signed-in account ignored is taken up by construction.
    EXPECT_EQ(account->customerID(), otherCustomer);
    EXPECT_EQ(account->organizationName(), u"Grace Chapel"_s);
}

TEST_F(ResiStudioAccountTest, SignOutClearsTheAccountUnlessTheStoreFails)
{
    store->stored = passwordCredential();
    makeAccount();
    const QUuid revision = account->revision();
    // The stored credential has to be removed before the published state is cleared. In the other
    // order a failing removal would show the account as signed out while its credential came back
    // at the next start.
    store->failRemove = true;
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(account->signOut()); }), SharedTimerError::storage);
    EXPECT_EQ(account->customerID(), customer);
    EXPECT_EQ(account->revision(), revision);

    store->failRemove = false;
    runCoroutine(account->signOut());
    EXPECT_FALSE(store->stored);
    EXPECT_EQ(account->customerID(), std::nullopt);
    EXPECT_EQ(account->organizationName(), std::nullopt);
    EXPECT_NE(account->revision(), revision);
    // A single entry for both calls: the failed sign-out announced nothing.
    EXPECT_EQ(revisions, QList {account->revision()});
    EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(account->savedValidCredential()); }), ResiStudioError::signIn);
    EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(account->validCredential()); }), ResiStudioError::signIn);
}

TEST_F(ResiStudioAccountTest, AFreshCredentialIsReturnedWithoutARequest)
{
    store->stored = passwordCredential();
    makeAccount();
    EXPECT_EQ(runCoroutine(account->validCredential()), passwordCredential());

    // Swapped in after the account was built from the password credential. That it comes back
    // below shows that validCredential reads the store and not a copy made at construction.
    ResiStudioCredential fresh = storeExpiredAPIClient();
    // A tenth of a second left is still fresh. The safety margin is taken off once, when the
    // expiry is stored, and not again when it is checked.
    fresh.expiresAt = clock.now() + 0.1s;
    store->stored = fresh;
    EXPECT_EQ(runCoroutine(account->validCredential()), fresh);
    EXPECT_TRUE(transport->requests().empty());

    store->failLoad = true;
    // An unreadable store is reported as a storage error and not as being signed out, which would
    // send the user to a needless sign-in.
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(account->validCredential()); }), SharedTimerError::storage);
}

TEST_F(ResiStudioAccountTest, CallersOfAnExpiredTokenShareOneRenewal)
{
    // Kept to show later that the renewed credential still has the client id and secret, without
    // which it could not be renewed again.
    const ResiStudioCredential expired = storeExpiredAPIClient();
    makeAccount();
    const QUuid revision = account->revision();
    const int changesBefore = changes;
    // The claim has the customer in capitals while the stored id has not; the renewal succeeds, so
    // the two are compared without regard to case.
    transport->route("POST", tokenPath, tokenAnswer(tokenFor(customer), 600));
    transport->holdNext("POST", tokenPath);

    const auto first = startCoroutine(account->validCredential());
    const auto second = startCoroutine(account->validCredential());
    // The renewal is already registered when the first call suspends, which is what lets the
    // second caller join it instead of asking for a token itself.
    ASSERT_TRUE(account->renewal().isValid());
    // Waits until the request has reached the transport, so that the third caller joins a renewal
    // already waiting for its answer.
    ASSERT_TRUE(processEventsUntil([&] { return transport->heldCount() == 1; }));
    const auto third = startCoroutine(account->validCredential());
    transport->release();
    ASSERT_TRUE(processEventsUntil([&] { return first->done && second->done && third->done; }));

    EXPECT_EQ(requests("POST", tokenPath), 1);
    ASSERT_TRUE(first->result && second->result && third->result);
    EXPECT_EQ(first->result->token, tokenFor(customer));
    EXPECT_EQ(*second->result, *first->result);
    EXPECT_EQ(*third->result, *first->result);
    // The lifetime of 600 seconds less the margin of 30.
    EXPECT_EQ(first->result->expiresAt, clock.now() + 570s);
    EXPECT_EQ(first->result->apiClient, expired.apiClient);
    EXPECT_EQ(store->stored, *first->result);
    // The shared renewal is cleared once it has ended; kept, it would hand this result to callers
    // after the next expiry.
    EXPECT_FALSE(account->renewal().isValid());
    // A renewal publishes nothing.
    EXPECT_EQ(account->revision(), revision);
    EXPECT_EQ(changes, changesBefore);
    EXPECT_TRUE(revisions.isEmpty());

    // The renewed token is fresh: no more requests.
    EXPECT_EQ(runCoroutine(account->validCredential()), *first->result);
    EXPECT_EQ(requests("POST", tokenPath), 1);
}

TEST_F(ResiStudioAccountTest, ARenewalFailsWhenTheSignInChangedMeanwhile)
{
    const struct {
        const char *name;
        // Runs while the token request is held, between the renewal's start and its answer.
        std::function<void(ResiStudioAccount &, FakeResiCredentialStore &)> meanwhile;
        QString renewedCustomer;
        // A sign-out cancels the renewal itself, so the caller sees Cancelled. In the other two
        // cases the renewal gets its answer and then refuses to save it, because the store holds
        // something else or the token belongs to another customer.
        std::optional<ResiStudioError::Case> error; // none: Cancelled
    } cases[] = {
        {"sign-out", [](ResiStudioAccount &a, FakeResiCredentialStore &) { runCoroutine(a.signOut()); }, customer,
            std::nullopt},
        {"store changed", [](ResiStudioAccount &, FakeResiCredentialStore &s) { s.stored = passwordCredential(); },
            customer, ResiStudioError::canceled},
        {"another customer", [](ResiStudioAccount &, FakeResiCredentialStore &) {}, otherCustomer,
            ResiStudioError::account},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        storeExpiredAPIClient();
        makeAccount();
        transport->route("POST", tokenPath, tokenAnswer(tokenFor(test.renewedCustomer)));
        transport->holdNext("POST", tokenPath);
        const auto outcome = startCoroutine(account->validCredential());
        ASSERT_TRUE(processEventsUntil([&] { return transport->heldCount() == 1; }));
        // Taken after the interference, since the store may rightly have changed by then; what
        // must not change it further is the end of the renewal.
        const std::optional<ResiStudioCredential> before = [&] {
            test.meanwhile(*account, *store);
            return store->stored;
        }();
        // The save count also catches a renewal that writes back an identical credential, which
        // comparing the contents would miss.
        const int saves = store->saveCount();

        transport->release();
        ASSERT_TRUE(processEventsUntilDone(outcome));

        if (test.error) {
            EXPECT_EQ(resiStudioErrorOf(outcome->error), *test.error);
        } else {
            EXPECT_THROW(std::rethrow_exception(outcome->error), Cancelled);
            EXPECT_FALSE(account->renewal().isValid());
        }
        EXPECT_EQ(store->stored, before);
        EXPECT_EQ(store->saveCount(), saves);
    }
}

TEST_F(ResiStudioAccountTest, RejectTokenActsOnlyOnTheStoredToken)
{
    // A refusal of an older token after a new sign-in.
    store->stored = passwordCredential(u"new"_s);
    makeAccount();
    const QUuid revision = account->revision();
    // The refusal may belong to a request sent before the newest sign-in, so a token that is no
    // longer the stored one is ignored.
    runCoroutine(account->rejectToken(u"old"_s));
    EXPECT_EQ(store->stored, passwordCredential(u"new"_s));
    EXPECT_EQ(account->customerID(), customer);
    EXPECT_EQ(account->revision(), revision);

    // An API client is renewed at the next request.
    ResiStudioCredential apiClient = storeExpiredAPIClient();
    apiClient.expiresAt = clock.now() + 600s;
    store->stored = apiClient;
    const QUuid generation = account->generation();
    runCoroutine(account->rejectToken(apiClient.token));
    ASSERT_TRUE(store->stored);
    // The token is kept and only its expiry moved back, so the next validCredential call renews
    // it, as the request count below shows.
    EXPECT_EQ(store->stored->expiresAt, Date::distantPast());
    EXPECT_EQ(store->stored->token, apiClient.token);
    EXPECT_EQ(account->customerID(), customer);
    // Marking the token as expired is no sign-out, so the generation stays.
    EXPECT_EQ(account->generation(), generation);
    transport->route("POST", tokenPath, tokenAnswer(tokenFor(customer)));
    EXPECT_EQ(runCoroutine(account->validCredential()).token, tokenFor(customer));
    EXPECT_EQ(requests("POST", tokenPath), 1);

    // A password sign-in is signed out.
    store->stored = passwordCredential(u"new"_s);
    runCoroutine(account->rejectToken(u"new"_s));
    EXPECT_FALSE(store->stored);
    EXPECT_EQ(account->customerID(), std::nullopt);
    EXPECT_NE(account->revision(), revision);

    store->failLoad = true;
    // With an unreadable store the tokens cannot be compared, so the error goes to the caller
    // instead of the refusal being dropped.
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(account->rejectToken(u"new"_s)); }), SharedTimerError::storage);
}

// A sign-out while a refused API-client token is marked expired: the store had answered with the
// credential before the removal, and storing it back as expired would undo the sign-out.
TEST_F(ResiStudioAccountTest, ASignOutWhileATokenIsRejectedLasts)
{
    ResiStudioCredential apiClient = storeExpiredAPIClient();
    apiClient.expiresAt = clock.now() + 600s;
    store->stored = apiClient;
    makeAccount();
    ASSERT_TRUE(account->customerID());

    // Store operations now wait for release, which puts the rejection's load and the sign-out's
    // removal in flight together.
    store->hold = true;
    const auto rejecting = startCoroutine(account->rejectToken(apiClient.token));
    const auto signingOut = startCoroutine(account->signOut());
    // The load answers, then the removal; whatever the load's caller asks next waits for the second.
    store->release();
    // Turned off before the second release, so that anything asked for from here on is not held
    // and both coroutines can end.
    store->hold = false;
    store->release();
    ASSERT_TRUE(processEventsUntil([&] { return rejecting->done && signingOut->done; }));

    // Finding the credential gone is no failure for the rejection; it just ends without saving.
    EXPECT_FALSE(rejecting->error);
    EXPECT_FALSE(signingOut->error);
    EXPECT_FALSE(store->stored);
    // The credential was put into the store directly, without a save, so any count above zero
    // would be the rejection writing it back.
    EXPECT_EQ(store->saveCount(), 0);
    EXPECT_EQ(account->customerID(), std::nullopt);
}

TEST_F(ResiStudioAccountTest, ASignInReplacesTheOtherKindOfCredential)
{
    storeExpiredAPIClient();
    makeAccount();
    // Needed before the sign-in alone: building the account from an expired API client sends no
    // request.
    answerPasswordSignIn();
    signIn();
    EXPECT_EQ(store->stored->apiClient, std::nullopt);
    EXPECT_EQ(store->stored->token, u"login-1"_s);

    answerAPIClientSignIn();
    const QUuid revision = account->revision();
    signInWithAPIClient();
    // Each kind has its own field, the refresh cookie or the API client. One left over from the
    // other kind would make a credential that looks like both.
    EXPECT_EQ(store->stored->refreshCookie, std::nullopt);
    EXPECT_TRUE(store->stored->apiClient);
    EXPECT_NE(account->revision(), revision);

    // A store refusing the new credential leaves the old one and the published state.
    store->failSave = true;
    // The API-client credential saved just above. The password sign-in below gets good answers and
    // fails at the save, its last step.
    const std::optional<ResiStudioCredential> before = store->stored;
    EXPECT_EQ(sharedTimerErrorOf([&] { signIn(); }), SharedTimerError::storage);
    EXPECT_EQ(store->stored, before);
    // The old customer is still published, so publishing has to wait until the save has succeeded.
    EXPECT_EQ(account->customerID(), customerLower);
    EXPECT_FALSE(account->signingIn());
}

} // namespace
