// The Resi source sheet offscreen, over a store with fake connections and an account on a
// scripted Resi: the enabling rules, the two sign-ins, the venue list, the save and the sign-out.
#include "tests/support/RunCoroutine.h"
#include "tests/support/TimerStoreFixture.h"

#include "BuildSettings.h"
#include "VeltraneMac/ui/FormStyle.h"
#include "VeltraneMac/ui/ResiStudioSetupView.h"
#include "model/ClockAndBudgets.h"
#include "model/SharedTimerError.h"
#include "platform/HTTPError.h"
#include "platform/Json.h"
#include "resi/ResiStudioAccount.h"
#include "resi/ResiStudioClient.h"
#include "resi/records/ResiStudioError.h"
#include "tests/support/FakeResiCredentialStore.h"
#include "tests/support/FakeResiStudioTransport.h"
#include "tests/support/FakeURLOpener.h"
#include "tests/support/ResiAccessToken.h"
#include "tests/support/ResiStudioIDs.h"
#include "tests/ui/SheetTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

using Answer = FakeResiStudioTransport::Answer;

// As Resi's user answer names it: in capitals.
const QString customer = resiCustomerID.toUpper();
const QString &mainHall = resiVenueID;
const QString &chapel = resiOtherVenueID;
// A well-formed identifier that the routed venue list does not contain.
const QString missingVenue = u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s;
const QString clientID = u"16fd2706-8baf-433b-82eb-8c7fada847da"_s;
const QString loginPath = u"/api/v3/login"_s;
const QString userPath = u"/api_v2.svc/users/me"_s;
const QString tokenPath = u"/v1/oauth/token"_s;
// Holds the customer in capitals, as the password sign-in reports it. The API client sign-in asks
// under the lower-case identifier and another path, so this route does not serve it.
const QString venuesPath = u"/api/v3/customers/"_s + customer + u"/venues"_s;

// Builds the body of a venue answer from pairs of identifier and name, in the order given, so a
// test can tell the answer's order from the order shown.
QByteArray venueList(const QList<std::pair<QString, QString>> &venues)
{
    QJsonArray list;
    for (const auto &[id, name] : venues)
        list.append(QJsonObject {{u"uuid"_s, id}, {u"userName"_s, name}});
    return json::write(list);
}

// A saved sign-in for the same customer as the routed answers, so its venue request finds its
// route. The organization name differs from the one in the user answer, which lets a test tell a
// restored sign-in from a new one.
ResiStudioCredential passwordCredential()
{
    ResiStudioCredential credential;
    credential.token = u"login-0"_s;
    credential.customerID = customer;
    credential.organizationName = u"Grace Chapel"_s;
    return credential;
}

// Each test sets up the credential store and the scripted answers first, then calls open(), acts
// through the widgets by object name, and reads the result from the sheet, the account, the store
// or the transport. The fakes are shared with the account, so a test can still change their
// behaviour while the sheet is up.
class ResiStudioSetupViewTest : public TimerStoreFixture {
protected:
    ClockAndBudgets budgets {clock};
    std::shared_ptr<FakeResiCredentialStore> credentials = std::make_shared<FakeResiCredentialStore>();
    std::shared_ptr<FakeResiStudioTransport> transport = std::make_shared<FakeResiStudioTransport>(clock);
    std::unique_ptr<ResiStudioAccount> account;
    FakeURLOpener links;
    // Counts how often the sheet asked to be closed. The callback does not hide or delete the
    // sheet, so its state can still be read after a save.
    int dismissed = 0;
    // Every revision the account announced, in order, over all accounts a test makes; empty means
    // that none announced a change.
    QList<QUuid> revisions;
    std::unique_ptr<ResiStudioSetupView> view;

    void SetUp() override
    {
        makeStore();
        store->setActive(true);
        // These are the answers of the good case. A test that needs a failure routes the same
        // method and path again, before or after opening the sheet.
        routeAnswers();
    }

    // Resi answering the password sign-in and the venue list.
    void routeAnswers()
    {
        // The session comes in the cookie header, not in the body, which is an empty object. Who
        // signed in is answered by the user request routed next.
        transport->route("POST", loginPath,
            Answer {
                200, {{"Set-Cookie", "livingas1=login-1; Domain=central.resi.io; Path=/; Secure; HttpOnly"}}, "{}"});
        // The name contains markup on purpose, so that a label which interprets rich text would
        // show something else.
        transport->route("GET", userPath,
            Answer {200, {},
                json::write(QJsonObject {{u"customerId"_s, customer}, {u"customerName"_s, u"<b>Grace</b>"_s}})});
        // Main Hall comes before Chapel here, while the tests expect Chapel first: the list shown
        // is sorted by name and not left in the answer's order.
        transport->route(
            "GET", venuesPath, Answer {200, {}, venueList({{mainHall, u"Main Hall"_s}, {chapel, u"Chapel"_s}})});
    }

    // The sheet holds references to the account and the store, so it goes first, then the account,
    // and the base fixture is torn down last.
    void TearDown() override
    {
        view.reset();
        account.reset();
        TimerStoreFixture::TearDown();
    }

    // The account starts signed in when the store holds a credential.
    ResiStudioAccount &makeAccount()
    {
        account = std::make_unique<ResiStudioAccount>(credentials, budgets, transport);
        // The account is also the context of the connection, so the connection ends with it when a
        // test replaces the account between cases.
        QObject::connect(account.get(), &ResiStudioAccount::revisionChanged, account.get(),
            [this](const QUuid &revision) { revisions.append(revision); });
        return *account;
    }

    // Opens the sheet to add a source, or to edit the one given. An account that already exists is
    // kept, with its sign-in, so a test that needs a fresh one resets it first.
    ResiStudioSetupView &open(std::optional<SharedTimerSource> editing = std::nullopt)
    {
        if (!account)
            makeAccount();
        // The new sheet is built before the assignment deletes the old one. Tests in which the two
        // must not overlap reset the view beforehand.
        view = std::make_unique<ResiStudioSetupView>(
            ResiStudioSetupView::Environment {
                .timers = *store,
                .account = *account,
                .links = links,
                .dismiss = [this] { ++dismissed; },
                .makeClient
                = [this](
                      ResiStudioAccount &resi) { return std::make_shared<ResiStudioClient>(resi, clock, transport); },
            },
            std::move(editing));
        view->show();
        // Lets the restored sign-in and the first venue load finish, so callers see the settled
        // sheet unless they held an answer back.
        drainEvents();
        return *view;
    }

    // Valid just while a sheet exists; after view.reset() this must not be called.
    ResiStudioSetupForm &form() const { return view->form(); }
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    // The lookup is dereferenced unchecked, so the name must be the object name of a child of that
    // type.
    QLineEdit &field(const QString &name) const { return *find<QLineEdit>(name); }
    QPushButton &button(const QString &name) const { return *find<QPushButton>(name); }
    // Asks whether the widget would be visible with the sheet on screen, so a hidden section also
    // counts for the widgets inside it, and the sheet's own visibility does not matter.
    bool shown(const QString &name) const { return find<QWidget>(name)->isVisibleTo(view.get()); }
    bool enabled(const QString &name) const { return button(name).isEnabled(); }
    // A hidden label counts as no error, whatever text it may still hold.
    std::optional<QString> error() const
    {
        const QLabel *label = find<QLabel>(u"errorLabel"_s);
        return label->isVisibleTo(view.get()) ? std::optional(label->text()) : std::nullopt;
    }

    // Qt ignores click() on a disabled button, so a test that expects an effect also relies on the
    // button being enabled. To see the state before any answer is handled, tests call
    // button(name).click() directly and drain later.
    void click(const QString &name)
    {
        button(name).click();
        drainEvents();
    }

    void type(const QString &name, const QString &text) { typeInto(field(name), text); }

    // Needs the user fields to be showing. When the login answer is held, this returns with the
    // sign-in still under way.
    void signInWithPassword(const QString &username = u"pat@example.com"_s)
    {
        type(u"usernameField"_s, username);
        type(u"passwordField"_s, u"pw"_s);
        click(u"signInButton"_s);
    }

    // Includes the picker's first row, "Choose a venue", which stands for no choice.
    QStringList venueRows() const
    {
        QStringList rows;
        const QComboBox &picker = *find<QComboBox>(u"venuePicker"_s);
        for (int row = 0; row < picker.count(); ++row)
            rows.append(picker.itemText(row));
        return rows;
    }

    // A fatal failure while choosing ends this helper, not the test that called it; the test is
    // marked failed but runs on.
    void pickVenue(const QString &id) { ASSERT_NO_FATAL_FAILURE(chooseRow(*find<QComboBox>(u"venuePicker"_s), id)); }

    // Returns a copy in the store's order, so callers may remove sources while looping over it.
    // Tests take last() as the source saved most recently.
    QList<SharedTimerSource> resiSources() const
    {
        QList<SharedTimerSource> sources;
        for (const SharedTimerSource &source : store->sources())
            if (source.provider == SharedTimerProvider::resi)
                sources.append(source);
        return sources;
    }

    // Saves through the store and not through the sheet, so no sign-in is needed, and waits for
    // the save to finish. The customer is written in capitals, like the one the password sign-in
    // yields.
    QUuid seedResiSource(const QString &venueID, const QString &name)
    {
        TimerStore::SourceForm source
            = sourceForm(SharedTimerProvider::resi, QString::fromUtf8(build::resiCentralAPIBase), name);
        source.resiStudio = ResiStudioSelection {customer, venueID};
        return runCoroutine(store->saveSource(source));
    }
};

// The user name counts without its surrounding blanks, while the password and the client
// identifier count as typed: one space is enough to enable their buttons.
TEST_F(ResiStudioSetupViewTest, SignInButtonsFollowTheFieldsAndAreOffWhileSigningIn)
{
    struct Case {
        const char *label;
        bool signingIn;
        QString username;
        QString password;
        QString apiClientID;
        QString apiSecret;
        bool signIn;
        bool connect;
    };
    // In the last row all four fields are filled, so the running sign-in is the one reason left
    // for both buttons to be off.
    const Case cases[] {
        {"user name and password", false, u"pat@example.com"_s, u"pw"_s, {}, {}, true, false},
        {"user name of blanks", false, u" \t\n "_s, u"pw"_s, {}, {}, false, false},
        {"no password", false, u"pat@example.com"_s, {}, {}, {}, false, false},
        {"password of one space", false, u"pat"_s, u" "_s, {}, {}, true, false},
        {"client identifier of blanks is not trimmed", false, {}, {}, u"   "_s, u"s"_s, false, true},
        {"no client secret", false, {}, {}, clientID, {}, false, false},
        {"everything while signing in", true, u"pat"_s, u"pw"_s, clientID, u"s"_s, false, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        // The sheet goes before the account it refers to, and open() then makes a new account, so
        // no sign-in carries over from the row before.
        view.reset();
        account.reset();
        open();
        if (test.signingIn) {
            // Holding the answer keeps the sign-in pending while the buttons are read; the
            // assertion below makes sure it really started.
            transport->holdNext("POST", loginPath);
            signInWithPassword();
            ASSERT_TRUE(account->signingIn());
        }
        // Typed after the sign-in began, because pressing the button emptied the password. Left
        // empty, that field alone would keep the button off and the row would prove nothing.
        type(u"usernameField"_s, test.username);
        type(u"passwordField"_s, test.password);
        type(u"apiClientIDField"_s, test.apiClientID);
        type(u"apiSecretField"_s, test.apiSecret);
        EXPECT_EQ(enabled(u"signInButton"_s), test.signIn);
        EXPECT_EQ(enabled(u"connectAPIClientButton"_s), test.connect);
        // The sign-in button also tells the state by its text, whatever the fields hold.
        EXPECT_EQ(button(u"signInButton"_s).text(), test.signingIn ? u"Signing in…"_s : u"Sign In"_s);
        if (test.signingIn)
            transport->release();
        // Lets the released sign-in finish while its sheet and account still exist.
        drainEvents();
    }
}

// Runs both sign-ins against a refusal. The identifier stays so the user can try again, and the
// secret has to be typed anew.
TEST_F(ResiStudioSetupViewTest, TheSecretFieldEmptiesOnPressAndStaysEmptyWhenTheSignInFails)
{
    struct Case {
        const char *label;
        QString identifierField;
        QString identifier;
        QString secretField;
        QString button;
        QString path;
    };
    const Case cases[] {
        {"password", u"usernameField"_s, u"pat@example.com"_s, u"passwordField"_s, u"signInButton"_s, loginPath},
        {"API client", u"apiClientIDField"_s, clientID, u"apiSecretField"_s, u"connectAPIClientButton"_s, tokenPath},
    };
    // Both routes refuse, so the account stays signed out and can serve both rows without being
    // replaced.
    transport->route("POST", loginPath, Answer {401});
    transport->route("POST", tokenPath, Answer {401});
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        open();
        type(test.identifierField, test.identifier);
        type(test.secretField, u"secret"_s);
        // Clicked without draining events, so the next check sees the field before the answer is
        // handled: it is the press that empties it, not the refusal.
        button(test.button).click();
        EXPECT_EQ(field(test.secretField).text(), QString());
        drainEvents();
        // Each row uses a path of its own, so a count of one means one request for this press,
        // with no silent second try.
        EXPECT_EQ(transport->count("POST", test.path), 1);
        EXPECT_EQ(field(test.secretField).text(), QString());
        EXPECT_EQ(field(test.identifierField).text(), test.identifier);
        EXPECT_EQ(error(), ResiStudioError::description(ResiStudioError::rejected));
        // A refused sign-in must not open the venue section, which needs an account.
        EXPECT_FALSE(shown(u"decoderSection"_s));
    }
}

// Starts signed out with the venue section and its save button hidden, and follows one sign-in
// until the venues are listed without any further press.
TEST_F(ResiStudioSetupViewTest, APasswordSignInShowsTheOrganizationAndLoadsTheVenues)
{
    open();
    EXPECT_FALSE(shown(u"organizationLabel"_s));
    EXPECT_FALSE(shown(u"decoderSection"_s));
    EXPECT_FALSE(shown(u"saveButton"_s));
    signInWithPassword(u" pat@example.com\n"_s);

    EXPECT_EQ(account->customerID(), customer);
    EXPECT_EQ(error(), std::nullopt);
    const QLabel &organization = *find<QLabel>(u"organizationLabel"_s);
    EXPECT_TRUE(shown(u"organizationLabel"_s));
    EXPECT_EQ(organization.text(), u"<b>Grace</b>"_s);
    // With Qt's automatic text format the label would take the name for rich text and drop the
    // tags. Plain text shows a name that comes from the server exactly as sent.
    EXPECT_EQ(organization.textFormat(), Qt::PlainText);
    EXPECT_FALSE(shown(u"usernameField"_s));
    EXPECT_FALSE(shown(u"signInButton"_s));
    EXPECT_TRUE(shown(u"decoderSection"_s));
    // Sorted by name: the answer lists Main Hall first.
    EXPECT_EQ(venueRows(), (QStringList {u"Choose a venue"_s, u"Chapel"_s, u"Main Hall"_s}));
    EXPECT_EQ(button(u"saveButton"_s).text(), u"Add Resi Countdown"_s);
    // The picker still stands on "Choose a venue", so there is nothing to add yet.
    EXPECT_FALSE(enabled(u"saveButton"_s));
}

TEST_F(ResiStudioSetupViewTest, SignInAgainShowsTheUserFieldsBesideTheOrganizationUntilASignInSucceeds)
{
    // Stored before opening, so the sheet comes up signed in and without the user fields.
    credentials->stored = passwordCredential();
    open();
    EXPECT_TRUE(shown(u"organizationLabel"_s));
    EXPECT_FALSE(shown(u"usernameField"_s));

    // Asking to sign in again does not sign out: the organization and the venue section stay
    // usable beside the fields.
    click(u"signInAgainButton"_s);
    EXPECT_TRUE(shown(u"organizationLabel"_s));
    EXPECT_TRUE(shown(u"usernameField"_s));
    EXPECT_TRUE(shown(u"passwordField"_s));
    EXPECT_TRUE(shown(u"decoderSection"_s));

    signInWithPassword();
    // The restored credential said "Grace Chapel", so this name can come just from the new
    // sign-in's user answer.
    EXPECT_EQ(account->organizationName(), u"<b>Grace</b>"_s);
    EXPECT_FALSE(shown(u"usernameField"_s));
    EXPECT_TRUE(shown(u"organizationLabel"_s));
}

// The two actions share one account. The refresh wins, the pending sign-in ends quietly, and the
// earlier saved sign-in stays in force.
TEST_F(ResiStudioSetupViewTest, ARefreshDuringASignInCancelsItWithoutAMessage)
{
    credentials->stored = passwordCredential();
    open();
    click(u"signInAgainButton"_s);
    transport->holdNext("POST", loginPath);
    signInWithPassword();
    // Makes sure the refresh below arrives while the login request is still waiting.
    ASSERT_EQ(transport->heldCount(), 1);

    click(u"refreshVenuesButton"_s);
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_FALSE(account->signingIn());
    // The stored credential is the old one, unchanged by the sign-in that never completed.
    EXPECT_EQ(credentials->stored, passwordCredential());
    // The cancelled sign-in did not hide the fields it would have hidden on success.
    EXPECT_TRUE(shown(u"usernameField"_s));
    // One load from opening the sheet and one from the refresh; the cancelled sign-in added none.
    EXPECT_EQ(transport->count("GET", venuesPath), 2);
}

// A sheet has no last countdown to fall back on: an unreachable Resi Studio reads in the sheet's
// own words at every step that asks it; Resi's other errors keep their texts.
TEST_F(ResiStudioSetupViewTest, AnUnreachableResiStudioReadsInTheSheetsOwnWords)
{
    enum class Step { venues, password, apiClient };
    const QString unreachable = u"Resi Studio could not be reached. Check the connection and try again."_s;
    // An answer that carries an exception in place of a status, as when no response arrives at
    // all.
    const auto transportError
        = [](HTTPError::Kind kind) { return Answer {.error = std::make_exception_ptr(HTTPError(kind))}; };
    struct Case {
        const char *label;
        Step step;
        Answer failure;
        QString shown;
    };
    // A 503 reads like a lost connection, since either way Resi Studio gave no usable answer. 401,
    // 403 and 429 are answers with a meaning of their own and keep their texts.
    const Case cases[] {
        {"venues, connection refused", Step::venues, transportError(HTTPError::cannotConnect), unreachable},
        {"venues, connection dropped", Step::venues, transportError(HTTPError::connectionLost), unreachable},
        {"venues, timed out", Step::venues, transportError(HTTPError::timedOut), unreachable},
        {"venues, server error", Step::venues, Answer {503}, unreachable},
        {"venues, denied", Step::venues, Answer {403}, ResiStudioError::description(ResiStudioError::denied)},
        {"venues, slowed down", Step::venues, Answer {429},
            SharedTimerError::description(SharedTimerError::rateLimited)},
        {"password, connection refused", Step::password, transportError(HTTPError::cannotConnect), unreachable},
        {"password, timed out", Step::password, transportError(HTTPError::timedOut), unreachable},
        {"password, refused", Step::password, Answer {401}, ResiStudioError::description(ResiStudioError::rejected)},
        {"API client, connection dropped", Step::apiClient, transportError(HTTPError::connectionLost), unreachable},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        view.reset();
        account.reset();
        // Puts back the good answers, because the row before replaced one of them with its
        // failure.
        routeAnswers();
        // The venue rows need a signed-in sheet. The sign-in rows need a signed-out one, or the
        // user fields would be hidden.
        credentials->stored = test.step == Step::venues ? std::optional(passwordCredential()) : std::nullopt;
        open();
        switch (test.step) {
        case Step::venues:
            // The load on opening must succeed before the failure is routed, so the message read
            // later belongs to the refresh.
            ASSERT_EQ(form().venues().size(), 2);
            transport->route("GET", venuesPath, test.failure);
            click(u"refreshVenuesButton"_s);
            // A failed load must also end the loading state, or the refresh and save buttons would
            // stay off.
            EXPECT_FALSE(form().loading());
            break;
        case Step::password:
            transport->route("POST", loginPath, test.failure);
            signInWithPassword();
            break;
        case Step::apiClient:
            transport->route("POST", tokenPath, test.failure);
            type(u"apiClientIDField"_s, clientID);
            type(u"apiSecretField"_s, u"secret"_s);
            click(u"connectAPIClientButton"_s);
            break;
        }
        EXPECT_EQ(error(), test.shown);
        // The fallback to an empty text keeps a missing message an ordinary failure of the check
        // above, not a read of an empty optional.
        EXPECT_FALSE(error().value_or(QString()).contains(u"out of date"_s));
    }
}

// Two separate conditions are tried in turn: first no venue chosen, then a venue chosen but a load
// running.
TEST_F(ResiStudioSetupViewTest, TheAddButtonNeedsAVenueAndIsOffWhileVenuesLoad)
{
    credentials->stored = passwordCredential();
    open();
    EXPECT_FALSE(enabled(u"saveButton"_s));
    pickVenue(mainHall);
    EXPECT_TRUE(enabled(u"saveButton"_s));

    // Held so the loading state can be seen; otherwise click() would drain events until the load
    // is over.
    transport->holdNext("GET", venuesPath);
    click(u"refreshVenuesButton"_s);
    EXPECT_TRUE(shown(u"loadingVenues"_s));
    EXPECT_FALSE(enabled(u"saveButton"_s));
    // With the button off, a second press cannot start another load on top of this one.
    EXPECT_FALSE(enabled(u"refreshVenuesButton"_s));

    transport->release();
    drainEvents();
    EXPECT_FALSE(shown(u"loadingVenues"_s));
    EXPECT_TRUE(enabled(u"saveButton"_s));
    // The reload fills the picker again, but the choice is kept because the venue is still in the
    // new list.
    EXPECT_EQ(form().venueID(), mainHall);
}

TEST_F(ResiStudioSetupViewTest, AVenueLoadCancelledByClosingKeepsTheListAndEndsLoading)
{
    credentials->stored = passwordCredential();
    open();
    // The new answer gives Chapel another name, so if the cancelled load still took effect, the
    // list check below would show "Other".
    transport->route("GET", venuesPath, Answer {200, {}, venueList({{chapel, u"Other"_s}})});
    transport->holdNext("GET", venuesPath);
    click(u"refreshVenuesButton"_s);
    ASSERT_TRUE(form().loading());

    // Hiding the sheet is what cancels the load; the answer is still held at this point.
    view->hide();
    drainEvents();
    EXPECT_FALSE(form().loading());
    EXPECT_EQ(form().venues(), (QList<ResiStudioVenue> {{chapel, u"Chapel"_s}, {mainHall, u"Main Hall"_s}}));
    // A cancelled load is not a failure and leaves no message for the next time the sheet is
    // shown.
    EXPECT_EQ(form().error(), std::nullopt);
}

// Covers both ends of a showing: what the sheet fetches and fills in as it opens, and what it
// forgets as it hides.
TEST_F(ResiStudioSetupViewTest, ShowingRestoresTheSignInAndFillsTheEditedSourceAndHidingEmptiesTheSecrets)
{
    seedResiSource(chapel, u"Early service"_s);
    // Made before the credential is stored, so the sign-in checked after opening was read later
    // than the account's construction.
    makeAccount();
    credentials->stored = passwordCredential();
    open(store->sources().first());
    EXPECT_EQ(account->customerID(), customer);
    EXPECT_EQ(field(u"customNameField"_s).text(), u"Early service"_s);
    // The picker's rows carry the venue identifier as their data; the text shown is the name.
    EXPECT_EQ(find<QComboBox>(u"venuePicker"_s)->currentData().toString(), chapel);
    EXPECT_EQ(button(u"saveButton"_s).text(), u"Save Countdown"_s);

    click(u"teamSetupLink"_s);
    ASSERT_EQ(links.opened.size(), 1);
    // Path and query are compared, not the host, which this test leaves open.
    EXPECT_EQ(links.opened.first().path(), u"/account/apps/"_s);
    EXPECT_EQ(links.opened.first().query(), u"from=timer"_s);

    // Signed in, the sheet hides the password field; this brings it back so that there is a
    // password to forget.
    click(u"signInAgainButton"_s);
    type(u"passwordField"_s, u"pw"_s);
    type(u"apiClientIDField"_s, clientID);
    type(u"apiSecretField"_s, u"s"_s);
    // Events are not drained here: both secrets must be gone by the time hide() returns.
    view->hide();
    EXPECT_EQ(field(u"passwordField"_s).text(), QString());
    EXPECT_EQ(field(u"apiSecretField"_s).text(), QString());
    // The client identifier is not treated as a secret, so it survives the hiding.
    EXPECT_EQ(field(u"apiClientIDField"_s).text(), clientID);
}

// The keychain may answer after the sheet is up: the saved sign-in then shows and its venues load.
TEST_F(ResiStudioSetupViewTest, ASavedSignInThatArrivesLateShowsTheOrganizationAndLoadsTheVenues)
{
    credentials->stored = passwordCredential();
    // The credential store keeps its answer back, so open() returns with the sheet still looking
    // signed out.
    credentials->hold = true;
    open();
    EXPECT_EQ(account->customerID(), std::nullopt);
    EXPECT_TRUE(shown(u"usernameField"_s));
    EXPECT_FALSE(shown(u"organizationLabel"_s));

    credentials->hold = false;
    credentials->release();
    drainEvents();
    EXPECT_EQ(account->customerID(), customer);
    EXPECT_TRUE(shown(u"organizationLabel"_s));
    EXPECT_FALSE(shown(u"usernameField"_s));
    // No button was pressed: the late sign-in itself started the venue load.
    EXPECT_EQ(venueRows(), (QStringList {u"Choose a venue"_s, u"Chapel"_s, u"Main Hall"_s}));
}

// Chapel is seeded in every row, so a save that lands on Chapel meets an existing source, and a
// save on Main Hall does not.
TEST_F(ResiStudioSetupViewTest, SavingTakesTheChosenVenueAndTheNameOrTheVenuesName)
{
    struct Case {
        const char *label;
        // Edits the seeded source on `venue` when set; adds otherwise.
        std::optional<QString> editedVenue;
        QString venue;
        QString typedName;
        // The name of the source on `venue` after the save, which is not always the source the
        // sheet was editing.
        QString savedName;
        std::optional<QString> error;
        bool closes;
    };
    // Adding Chapel a second time closes the sheet and leaves the source named "Seeded". Moving
    // the Main Hall source onto Chapel is refused, the sheet stays open and "Seeded" is again
    // untouched. Editing in place with an empty name replaces "Before" with the venue's name.
    const Case cases[] {
        {"added with the venue's name", std::nullopt, mainHall, {}, u"Main Hall"_s, std::nullopt, true},
        {"added with its own name", std::nullopt, mainHall, u"Late show"_s, u"Late show"_s, std::nullopt, true},
        {"added again: the store's existing source", std::nullopt, chapel, {}, u"Seeded"_s, std::nullopt, true},
        {"edited to another venue", mainHall, chapel, u"Edited"_s, u"Seeded"_s, u"This source is already added."_s,
            false},
        {"edited in place", mainHall, mainHall, {}, u"Main Hall"_s, std::nullopt, true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        view.reset();
        for (const SharedTimerSource &source : resiSources())
            runCoroutine(store->removeSource(source.id));
        // The counter belongs to the fixture, so without this a later row would include the
        // closings of earlier ones.
        dismissed = 0;
        seedResiSource(chapel, u"Seeded"_s);
        std::optional<SharedTimerSource> editing;
        if (test.editedVenue) {
            seedResiSource(*test.editedVenue, u"Before"_s);
            editing = resiSources().last();
        }
        credentials->stored = passwordCredential();
        open(editing);
        pickVenue(test.venue);
        // An empty name is typed too: for an edited source this clears the name that the sheet
        // filled in.
        type(u"customNameField"_s, test.typedName);
        click(u"saveButton"_s);

        EXPECT_EQ(dismissed, test.closes ? 1 : 0);
        EXPECT_EQ(error(), test.error);
        QStringList names;
        for (const SharedTimerSource &source : resiSources()) {
            EXPECT_EQ(source.endpoint.absoluteString(), QString::fromUtf8(build::resiCentralAPIBase));
            EXPECT_EQ(source.resiStudio->customerID, customer);
            if (source.resiStudio->venueID == test.venue)
                names.append(source.name);
        }
        // The whole list is compared, so a second source on the same venue fails here as well as a
        // wrong name.
        EXPECT_EQ(names, QStringList {test.savedName});
    }
}

// A source may point to a venue that the account no longer lists. The sheet keeps that identifier
// and leaves the button on, but a save finds no venue to take and changes nothing.
TEST_F(ResiStudioSetupViewTest, ASaveWithoutTheVenueInTheListDoesNothing)
{
    seedResiSource(missingVenue, u"Gone"_s);
    credentials->stored = passwordCredential();
    open(resiSources().first());
    EXPECT_EQ(form().venueID(), missingVenue);
    EXPECT_TRUE(enabled(u"saveButton"_s));
    // A copy taken before the press, so that any difference in the stored sources would show.
    const QList<SharedTimerSource> before = store->sources();

    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_EQ(store->sources(), before);
}

TEST_F(ResiStudioSetupViewTest, ClosingDuringASignInStoresAndPublishesNothing)
{
    struct Case {
        const char *label;
        // Takes the owning pointer by reference, so a case can either hide the sheet or destroy
        // it.
        std::function<void(std::unique_ptr<ResiStudioSetupView> &)> close;
    };
    const Case cases[] {
        {"hidden", [](std::unique_ptr<ResiStudioSetupView> &sheet) { sheet->hide(); }},
        {"deleted", [](std::unique_ptr<ResiStudioSetupView> &sheet) { sheet.reset(); }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        // Set before opening: the account is signed out, so the login request is the one that will
        // wait.
        transport->holdNext("POST", loginPath);
        open();
        signInWithPassword();
        ASSERT_TRUE(account->signingIn());

        test.close(view);
        EXPECT_FALSE(account->signingIn());
        // A cancelled request may already have left the transport. If it is still held, its answer
        // is let through now to show that a late success has no effect.
        if (transport->heldCount() > 0)
            transport->release();
        drainEvents();
        EXPECT_FALSE(account->signingIn());
        EXPECT_EQ(account->customerID(), std::nullopt);
        // The account and the credential store are kept for both rows, so these zeros cover the
        // two closings together.
        EXPECT_EQ(credentials->saveCount(), 0);
        EXPECT_TRUE(revisions.isEmpty());
        // In the "deleted" row there is no sheet left to ask.
        if (view) {
            EXPECT_EQ(form().error(), std::nullopt);
        }
    }
}

// The sign-out depends on the saved credential being deleted. If that is refused, nothing is
// signed out; the second press, with the deletion allowed, signs out the sheet and marks the
// sources.
TEST_F(ResiStudioSetupViewTest, DisconnectShowsARefusedDeletionAndOtherwiseSignsOutTheSources)
{
    const QUuid source = seedResiSource(chapel, u"Seeded"_s);
    credentials->stored = passwordCredential();
    open();
    // A choice made beforehand shows that the refused sign-out keeps it and the successful one
    // clears it.
    pickVenue(mainHall);
    credentials->failRemove = true;
    click(u"disconnectButton"_s);
    EXPECT_EQ(error(), SharedTimerError::description(SharedTimerError::storage));
    EXPECT_TRUE(shown(u"organizationLabel"_s));
    EXPECT_TRUE(shown(u"decoderSection"_s));
    EXPECT_EQ(form().venueID(), mainHall);
    // The source must not be told to sign in while the account is in fact still signed in.
    EXPECT_NE(store->errors().value(source), ResiStudioError::description(ResiStudioError::signIn));

    credentials->failRemove = false;
    click(u"disconnectButton"_s);
    EXPECT_EQ(account->customerID(), std::nullopt);
    EXPECT_FALSE(shown(u"organizationLabel"_s));
    EXPECT_FALSE(shown(u"decoderSection"_s));
    EXPECT_TRUE(shown(u"usernameField"_s));
    EXPECT_EQ(form().venueID(), QString());
    EXPECT_TRUE(form().venues().isEmpty());
    // The source is not removed by the sign-out; it stays in the store with an error that asks for
    // a sign-in.
    EXPECT_EQ(store->errors().value(source), ResiStudioError::description(ResiStudioError::signIn));
}

// The sign-out goes on when the sheet closes while the keychain is slow, and calls nothing back.
TEST_F(ResiStudioSetupViewTest, ClosingWhileTheSignOutWaitsOnTheKeychainSignsOutAndShowsNothing)
{
    credentials->stored = passwordCredential();
    open();
    // Held after opening, so the saved sign-in was read normally and it is the deletion that
    // waits.
    credentials->hold = true;
    click(u"disconnectButton"_s);
    // The account counts as signed in until the keychain has answered.
    EXPECT_EQ(account->customerID(), customer);
    // Deletes the sheet with the sign-out still pending; whatever finishes later must not touch
    // it.
    view.reset();

    credentials->hold = false;
    credentials->release();
    drainEvents();
    EXPECT_EQ(account->customerID(), std::nullopt);
    EXPECT_EQ(credentials->stored, std::nullopt);
}

TEST_F(ResiStudioSetupViewTest, AnAPIClientSignInListsTheVenueDecodersAndReconnectsTheSources)
{
    // The token's claims carry the customer in capitals, yet the venue request and the saved
    // source use lower case.
    const QString lower = customer.toLower();
    transport->route("POST", tokenPath,
        Answer {200, {},
            json::write(QJsonObject {{u"access_token"_s, resiAccessToken(resiCustomerClaims(u"resi.io"_s, customer))},
                {u"expires_in"_s, 3600}})});
    // An API client gets its venues from the decoder list, where each decoder holds its venue as a
    // nested object, and not from the plain venue list.
    transport->route("GET", u"/api/v3/customers/"_s + lower + u"/venuedecoders"_s,
        Answer {200, {},
            json::write(QJsonArray {
                QJsonObject {{u"venue"_s, QJsonObject {{u"uuid"_s, mainHall}, {u"userName"_s, u"Main Hall"_s}}}}})});
    TimerStore::SourceForm seeded
        = sourceForm(SharedTimerProvider::resi, QString::fromUtf8(build::resiCentralAPIBase), u"Seeded"_s);
    // Built by hand because seedResiSource() writes the customer in capitals, and this source has
    // to carry the identifier in the form this sign-in uses.
    seeded.resiStudio = ResiStudioSelection {lower, chapel};
    const QUuid source = runCoroutine(store->saveSource(seeded));
    // Connections made so far for the seeded source; a higher number after the sign-in means it
    // was connected anew.
    const int connectionsBefore = connections.madeCount(source);

    open();
    // A leading blank and capitals must not keep the sign-in from succeeding.
    type(u"apiClientIDField"_s, u" "_s + clientID.toUpper());
    type(u"apiSecretField"_s, u"s3cret"_s);
    click(u"connectAPIClientButton"_s);
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_EQ(find<QLabel>(u"organizationLabel"_s)->text(), u"Resi API client"_s);
    EXPECT_EQ(venueRows(), (QStringList {u"Choose a venue"_s, u"Main Hall"_s}));
    EXPECT_GT(connections.madeCount(source), connectionsBefore);

    pickVenue(mainHall);
    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 1);
    // The whole selection is compared, so the customer must have been saved in lower case too.
    EXPECT_EQ(resiSources().last().resiStudio, (ResiStudioSelection {lower, mainHall}));
}

// Return runs the sheet's leading button of the moment: the filled sign-in form signs in, then the
// venue section adds; never "Cancel". The focus goes on to the venues after the sign-in.
TEST_F(ResiStudioSetupViewTest, ReturnSignsInFromThePasswordAndThenAddsTheChosenVenue)
{
    open();
    view->setFixedSize(620, 620);
    // QApplication::focusWidget() reports a widget of the active window, so the focus checks
    // depend on this.
    view->activateWindow();
    type(u"usernameField"_s, u"pat@example.com"_s);
    type(u"passwordField"_s, u"pw"_s);
    field(u"passwordField"_s).setFocus();
    // Return presses the dialog's default button, so which button is the default decides what
    // Return does.
    EXPECT_TRUE(button(u"signInButton"_s).isDefault());
    EXPECT_FALSE(button(u"cancelButton"_s).isDefault());
    pressReturn();
    drainEvents();
    EXPECT_EQ(transport->count("POST", loginPath), 1);
    ASSERT_EQ(account->customerID(), customer);
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(u"venuePicker"_s)) << "not on the API client's field";

    pickVenue(mainHall);
    // Return is pressed from a text field again, now in the venue section, where the save button
    // has taken over as the default.
    field(u"customNameField"_s).setFocus();
    EXPECT_TRUE(button(u"saveButton"_s).isDefault());
    pressReturn();
    drainEvents();
    EXPECT_EQ(dismissed, 1);
    ASSERT_EQ(resiSources().size(), 1);
    EXPECT_EQ(resiSources().first().resiStudio->venueID, mainHall);
}

TEST_F(ResiStudioSetupViewTest, TheFocusStaysWithTheWorkAndReturnNeverCancels)
{
    // A failed sign-in leaves the focus in the first field, ready to try again.
    transport->route("POST", loginPath, Answer {401});
    open();
    view->activateWindow();
    type(u"usernameField"_s, u"pat@example.com"_s);
    type(u"passwordField"_s, u"pw"_s);
    // The pressed button goes off during the sign-in and cannot keep the focus, so the sheet has
    // to choose where it goes.
    button(u"signInButton"_s).setFocus();
    click(u"signInButton"_s);
    ASSERT_NE(error(), std::nullopt);
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(u"usernameField"_s));
    // The next part needs a sheet that opens signed in; the account is kept and finds the
    // credential stored below.
    view.reset();

    // A venue refresh keeps it on the venues while the button waits, and after.
    credentials->stored = passwordCredential();
    open();
    view->activateWindow();
    button(u"refreshVenuesButton"_s).setFocus();
    // Held so the focus can be checked while the refresh button is off, and once more after the
    // load.
    transport->holdNext("GET", venuesPath);
    click(u"refreshVenuesButton"_s);
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(u"venuePicker"_s));
    transport->release();
    drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(u"venuePicker"_s));
    pressReturn();
    drainEvents();
    EXPECT_EQ(dismissed, 0) << "no venue chosen: Return neither adds nor cancels";

    // Even with the focus on the cancel button itself, Return does not close the sheet.
    button(u"cancelButton"_s).setFocus();
    pressReturn();
    drainEvents();
    EXPECT_EQ(dismissed, 0);
}

// The team link reads as a link and shows where the focus is; "Disconnect Studio" looks as every
// removal does.
TEST_F(ResiStudioSetupViewTest, TheTeamLinkShowsItsFocusAndDisconnectLooksDestructive)
{
    credentials->stored = passwordCredential();
    open();
    view->activateWindow();
    drainEvents();
    auto &link = button(u"teamSetupLink"_s);
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    // The policy is a set of flags, so the Tab bit is tested alone; a policy that also accepts
    // clicks passes.
    EXPECT_EQ(link.focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    // Moves the focus elsewhere first, so the picture taken next shows the link without it.
    field(u"customNameField"_s).setFocus();
    const QImage unfocused = link.grab().toImage();
    // Given as if by the Tab key, since styles may draw the focus mark for keyboard focus and
    // leave it out otherwise.
    link.setFocus(Qt::TabFocusReason);
    // Without the focus the two pictures could be equal for a reason that has nothing to do with
    // the mark.
    ASSERT_TRUE(link.hasFocus());
    EXPECT_NE(link.grab().toImage(), unfocused) << "no focus mark";

    auto &disconnect = button(u"disconnectButton"_s);
    // The property and the resulting text colour are checked separately: the first marks the
    // button, the second shows that the mark reached its look.
    EXPECT_TRUE(disconnect.property("destructive").toBool());
    EXPECT_EQ(disconnect.palette().color(QPalette::ButtonText), formStyle::destructiveColor());
}

// The API client's credentials are kept where every other secret is: the keyring of this
// computer, named as the other texts name it.
TEST_F(ResiStudioSetupViewTest, TheAPIClientNoteNamesThisComputersKeyring)
{
    open();
    EXPECT_EQ(find<QLabel>(u"apiClientNote"_s)->text(),
        u"Use a Resi Studio API client with decoder viewing access. The credentials are kept in this computer’s "
        "keyring."_s);
    // Searches labels at every depth, including those in sections hidden at the moment. Texts on
    // buttons and in fields are not covered.
    for (const QLabel *label : view->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(u"Keychain"_s)) << label->objectName().toStdString();
}

TEST_F(ResiStudioSetupViewTest, ScreenshotSignedInWithTheVenuesLoaded)
{
    // Stands first so that an ordinary run skips the test before anything is opened or written.
    VELTRANE_SKIP_UNLESS_SCREENSHOTS();
    // Named so that it lives to the end of the test, past the screenshot; a temporary would be
    // gone before the sheet opens.
    const DarkAppearance dark;
    credentials->stored = passwordCredential();
    open();
    pickVenue(mainHall);
    type(u"customNameField"_s, u"Sunday stream"_s);
    saveScreenshot(*view, u"resi-form.png"_s);
}

} // namespace
} // namespace veltrane::testing
