/*
 * Drives the browser sign-in against fakes that record the opened address, answer the token
 * endpoint and move the clock on demand, so no browser, network or real waiting is involved. A
 * table of step sequences covers starts, cancels, redirects and time-outs and compares the visible
 * end state of each; separate tests cover a restart from inside a change signal, a refused client
 * identifier and a cancel during the token exchange. A start puts a state into the address it
 * opens, and a redirect has to bring the same state back, so the tests read it from the opener
 * before they deliver one. Queued work runs when events are drained, which is why steps and checks
 * are separated by drains.
 */
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterCallbacks.h"
#include "planningcenter/PlanningCenterSignIn.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "tests/support/FakePlanningCenterCredentialStore.h"
#include "tests/support/FakePlanningCenterTransport.h"
#include "tests/support/FakeURLOpener.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/VirtualClock.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

using testing::FakePlanningCenterCredentialStore;
using testing::FakePlanningCenterTransport;
using testing::FakeURLOpener;

// One action from the user or from outside. The test body turns each into a call and then drains
// events, so the next step meets a settled sign-in.
enum class Step {
    start,
    cancel,
    // The redirect of the last opened attempt, with its state and the code "C".
    callback,
    // Still carries a code, so the state alone decides that it is turned down.
    callbackWithWrongState,
    // Carries the right state, so the error item decides the outcome and not a state mismatch.
    callbackWithErrorItem,
    // The time limit passes.
    waitTimeLimit,
};

// Expected texts come from the error type itself, so rewording a description there does not break
// the rows.
const QString canceledText = PlanningCenterError::description(PlanningCenterError::canceled);
const QString networkText = PlanningCenterError::description(PlanningCenterError::network);
const QString stateText = PlanningCenterError::description(PlanningCenterError::state);

// One row: the steps, how the fakes behave and the expected end. The defaults describe an attempt
// that opened one page and ended quietly, so a row names just what differs; the cancel row needs
// nothing but its steps.
struct SignInCase {
    const char *name;
    std::vector<Step> steps;
    // What the token endpoint answers.
    int tokenStatus = 200;
    // The page still counts as opened in this row, because the fake opener records the address
    // even when it reports failure.
    bool openerFails = false;
    // Counted over the whole sequence, so a restart after an ended attempt makes it 2.
    int opened = 1;
    bool working = false;
    std::optional<QString> error = std::nullopt;
    bool signedIn = false;
};

class PlanningCenterSignInTest : public ::testing::Test {
protected:
    // Needs at least one opened address, since last() must not be called on an empty list. After a
    // cancel or a time-out it still returns the ended attempt's state, which is how the rows make
    // a late callback.
    QString lastState() const { return QUrlQuery(opener.opened.last()).queryItemValue(u"state"_s, QUrl::FullyDecoded); }

    // The query is appended as written, so its values must already be fit for a URL.
    void deliver(const QString &query) { callbacks.deliver(u"org.norbek.veltrane:/oauth/planningcenter?"_s + query); }

    // Members are built in this order and destroyed in reverse: the clock has to exist before the
    // transport, account and sign-in that take it, and the sign-in goes before the opener and
    // callbacks it was given.
    testing::VirtualClock clock;
    // Shared with the account, so a test can script answers and count requests after handing it
    // over.
    std::shared_ptr<FakePlanningCenterTransport> transport = std::make_shared<FakePlanningCenterTransport>(clock);
    PlanningCenterAccount account {PlanningCenterOAuthConfiguration {u"client-1"_s},
        std::make_shared<FakePlanningCenterCredentialStore>(), transport, clock};
    FakeURLOpener opener;
    PlanningCenterCallbacks callbacks;
    PlanningCenterSignIn signIn {{opener, clock, callbacks}};
};

class PlanningCenterSignInSequence : public PlanningCenterSignInTest,
                                     public ::testing::WithParamInterface<SignInCase> { };

TEST_P(PlanningCenterSignInSequence, EndsAsExpected)
{
    const SignInCase &c = GetParam();
    opener.fails = c.openerFails;
    // Set up before the first step and for each row, even where the exchange must not happen; a
    // stray request would then succeed and show up in the checks.
    transport->route("POST", u"/oauth/token"_s,
        c.tokenStatus == 200 ? FakePlanningCenterTransport::fixture(u"token-exchange.json"_s)
                             : FakePlanningCenterTransport::Answer {.status = c.tokenStatus});
    for (const Step step : c.steps) {
        switch (step) {
        case Step::start:
            signIn.start(account);
            break;
        case Step::cancel:
            signIn.cancel();
            break;
        case Step::callback:
            deliver(u"state="_s + lastState() + u"&code=C"_s);
            break;
        case Step::callbackWithWrongState:
            deliver(u"state=not-the-state&code=C"_s);
            break;
        case Step::callbackWithErrorItem:
            deliver(u"error=access_denied&state="_s + lastState());
            break;
        case Step::waitTimeLimit:
            // Work still queued runs before the jump, so a wait it begins on the clock counts from
            // before the jump and falls due with it.
            testing::drainEvents();
            clock.advance(PlanningCenterSignIn::timeLimit);
            break;
        }
        // In the row with two callbacks this finishes the exchange before the second callback
        // arrives, so that one meets a sign-in that is already over.
        testing::drainEvents();
    }
    EXPECT_EQ(opener.opened.size(), c.opened);
    EXPECT_EQ(signIn.working(), c.working);
    EXPECT_EQ(signIn.error(), c.error);
    EXPECT_EQ(account.signedIn(), c.signedIn);
    // One exchange is expected if it succeeded or was set to fail, otherwise none. A wrong state
    // gives 0, and a repeated callback after success still gives 1, so the code is not sent twice.
    EXPECT_EQ(transport->count("POST", u"/oauth/token"_s), c.signedIn || c.tokenStatus != 200 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, PlanningCenterSignInSequence,
    ::testing::Values(
        SignInCase {.name = "a second start opens nothing more", .steps = {Step::start, Step::start}, .working = true},
        SignInCase {.name = "starting again after the time limit clears its text",
            .steps = {Step::start, Step::waitTimeLimit, Step::start},
            .opened = 2,
            .working = true},
        SignInCase {.name = "cancel while waiting shows nothing and its callback is dropped",
            .steps = {Step::start, Step::cancel, Step::callback}},
        SignInCase {.name = "the time limit cancels and says so",
            .steps = {Step::start, Step::waitTimeLimit},
            .error = PlanningCenterSignIn::timedOutText},
        SignInCase {.name = "a callback after the time limit changes nothing",
            .steps = {Step::start, Step::waitTimeLimit, Step::callback},
            .error = PlanningCenterSignIn::timedOutText},
        SignInCase {.name = "a wrong state is not verified",
            .steps = {Step::start, Step::callbackWithWrongState},
            .error = stateText},
        SignInCase {.name = "an error item is a cancelled sign-in",
            .steps = {Step::start, Step::callbackWithErrorItem},
            .error = canceledText},
        SignInCase {.name = "a failed exchange shows its own text",
            .steps = {Step::start, Step::callback},
            .tokenStatus = 500,
            .error = networkText},
        SignInCase {.name = "success signs the account in", .steps = {Step::start, Step::callback}, .signedIn = true},
        SignInCase {.name = "a second callback after success changes nothing",
            .steps = {Step::start, Step::callback, Step::callback},
            .signedIn = true},
        SignInCase {.name = "the opener failing ends the attempt",
            .steps = {Step::start},
            .openerFails = true,
            .error = networkText}),
    [](const ::testing::TestParamInfo<SignInCase> &info) {
        // GoogleTest takes only letters, digits and underscores in these names, and they must be
        // unique. "a cancelled sign-in" becomes "a_cancelled_signin"; a row name with other
        // punctuation needs another replacement here.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_').remove(u'-');
        return name.toStdString();
    });

// The time limit ends the attempt and says why in one change, so a slot that starts again on it
// keeps its new attempt untouched.
TEST_F(PlanningCenterSignInTest, TheTimeLimitTellsItsTextWithTheEndAndAStartFromTheSlotStands)
{
    std::vector<std::pair<bool, std::optional<QString>>> seen;
    // Declared after the list, so it is destroyed first and takes the connection with it; a later
    // signal from the fixture's sign-in cannot reach a dead list.
    QObject context;
    QObject::connect(&signIn, &PlanningCenterSignIn::changed, &context, [this, &seen] {
        // Recorded before the restart, because start() may raise the signal again and re-enter
        // this slot. The first entry then stays the end of the old attempt, and the size check
        // keeps the restart from repeating.
        seen.emplace_back(signIn.working(), signIn.error());
        if (!signIn.working() && seen.size() == 1)
            signIn.start(account);
    });
    signIn.start(account);
    // Forgets what the first start reported, so that front() and the slot's size check both count
    // from the time-out on.
    seen.clear();
    testing::drainEvents();
    clock.advance(PlanningCenterSignIn::timeLimit);
    testing::drainEvents();

    ASSERT_GE(seen.size(), 1U);
    EXPECT_EQ(seen.front(), std::pair(false, std::optional(PlanningCenterSignIn::timedOutText)))
        << "no observer sees the attempt ended without its text";
    EXPECT_EQ(opener.opened.size(), 2);
    EXPECT_TRUE(signIn.working());
    EXPECT_TRUE(signIn.browsing());
    EXPECT_EQ(signIn.error(), std::nullopt) << "the new attempt keeps no text of the old one";
}

// No events are drained here: the refusal and its text must be in place as soon as start()
// returns.
TEST(PlanningCenterSignIn, AnUnusableClientIdentifierOpensNoBrowser)
{
    testing::VirtualClock clock;
    PlanningCenterAccount account {PlanningCenterOAuthConfiguration {u"$(PLANNING_CENTER_CLIENT_ID)"_s},
        std::make_shared<FakePlanningCenterCredentialStore>(), std::make_shared<FakePlanningCenterTransport>(clock),
        clock};
    FakeURLOpener opener;
    PlanningCenterCallbacks callbacks;
    PlanningCenterSignIn signIn {{opener, clock, callbacks}};
    signIn.start(account);
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_FALSE(signIn.working());
    EXPECT_EQ(signIn.error(), PlanningCenterError::description(PlanningCenterError::setup));
}

TEST(PlanningCenterSignIn, ACancelledExchangeShowsNothingAndStoresNothing)
{
    testing::VirtualClock clock;
    auto transport = std::make_shared<FakePlanningCenterTransport>(clock);
    transport->route("POST", u"/oauth/token"_s, FakePlanningCenterTransport::fixture(u"token-exchange.json"_s));
    // Holds back an answer that would succeed, so the cancel is the one thing that can keep the
    // account signed out.
    transport->holdNext("POST", u"/oauth/token"_s);
    PlanningCenterAccount account {PlanningCenterOAuthConfiguration {u"client-1"_s},
        std::make_shared<FakePlanningCenterCredentialStore>(), transport, clock};
    FakeURLOpener opener;
    PlanningCenterCallbacks callbacks;
    PlanningCenterSignIn signIn {{opener, clock, callbacks}};
    signIn.start(account);
    const QString state = QUrlQuery(opener.opened.last()).queryItemValue(u"state"_s, QUrl::FullyDecoded);
    callbacks.deliver(u"org.norbek.veltrane:/oauth/planningcenter?code=C&state="_s + state);
    testing::drainEvents();
    // Without a request in flight the cancel below would prove nothing, so the test stops here. At
    // this point the sign-in is working but has left the browser stage.
    ASSERT_EQ(transport->heldCount(), 1);
    EXPECT_TRUE(signIn.working());
    EXPECT_FALSE(signIn.browsing());

    signIn.cancel();
    // The good answer arrives after the cancel and must be dropped.
    transport->release();
    testing::drainEvents();
    EXPECT_FALSE(signIn.working());
    EXPECT_EQ(signIn.error(), std::nullopt);
    EXPECT_FALSE(account.signedIn());
}

} // namespace
} // namespace veltrane
