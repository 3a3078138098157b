// Registration with the announcement service: enabling, the token wait, the request and its
// revision, turning off and the pending removal, refresh, and the builds without push.
#include "tests/announcements/AnnouncementsFixture.h"

#include "platform/UUIDText.h"

#include <QRegularExpression>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Drives the announcement opt-in from enabling to removal against a scripted push layer, in-memory
// keychain and settings, a virtual clock and a stub https service. A registration takes two calls:
// enable() or refresh() asks the push layer for a token, and receiveDeviceToken() sends it. A
// removal goes out from disable(), or from refresh() while one is pending. Service answers are
// queued before the call that sends the request, because run() returns only once that call has
// ended. Settings, keychain, push counters and recorded requests outlive a make(), so looping
// tests reset what they depend on and request indices count from the start of the test.
class Announcements : public AnnouncementsFixture { };

// The match is exact: a capital letter, a leading space or text shaped like an unsubstituted build
// variable gives nullopt, which leaves the feature off instead of falling back to one of the two
// environments.
TEST(PushEnvironment, OnlyTheTwoExactNamesSwitchTheFeatureOn)
{
    EXPECT_EQ(readPushEnvironment(u"development"_s), OrvanePushEnvironment::development);
    EXPECT_EQ(readPushEnvironment(u"production"_s), OrvanePushEnvironment::production);
    for (const QString &other : {u""_s, u"Production"_s, u"staging"_s, u" development"_s, u"$(PUSH_ENV)"_s})
        EXPECT_EQ(readPushEnvironment(other), std::nullopt) << other.toStdString();
    // fromHex() drops the case of its digits, so the mixed-case input checks the output's case,
    // and its first byte checks that zero keeps both digits.
    EXPECT_EQ(lowercaseHex(QByteArray::fromHex("00ff7fA0")), u"00ff7fa0"_s);
}

// A build without a push environment: nothing is asked, stored or sent, even with a stored opt-in
// and a pending removal.
TEST_F(Announcements, WithoutAPushEnvironmentTheEntryPointsDoNothing)
{
    for (const QString &environment : {u""_s, u"Development"_s}) {
        defaults.setBoolean(Keys::enabled, true);
        // Both flags are stored before make(), so the object is built over an opt-in and a removal
        // that already exist.
        defaults.setBoolean(Keys::pendingRemoval, true);
        OrvaneAppAnnouncements &a = make(environment);
        EXPECT_EQ(a.pushEnvironment(), std::nullopt);

        run(a.enable());
        run(a.refresh());
        run(a.receiveDeviceToken("\x01\x02"_ba));
        drainEvents();

        EXPECT_EQ(push.authorizationRequests + push.statusReads + push.tokenRequests, 0) << environment.toStdString();
        EXPECT_TRUE(service->requests().isEmpty());
        EXPECT_EQ(a.status(), QString());
        EXPECT_FALSE(a.busy());
        EXPECT_EQ(keychain.itemCount(), 0);
        // nullopt, not 0: no revision was ever taken, since no request was prepared.
        EXPECT_EQ(defaults.integer(Keys::revision), std::nullopt);
    }
}

// Goes through two registrations. The first creates the keychain record and checks the whole
// request; the second starts from refresh() and must send the same id and secret with a new token.
TEST_F(Announcements, EnablingCreatesTheRecordOnceAndRegistersTheTokenAsLowerCaseHex)
{
    OrvaneAppAnnouncements &a = make();
    int busyChanges = 0;
    QObject::connect(&a, &OrvaneAppAnnouncements::busyChanged, &a, [&busyChanges] { ++busyChanges; });
    enableAndAwaitToken();
    EXPECT_TRUE(a.busy()) << "busy from the start of device registration until it ends";
    // One change means busy rose and stayed up. A drop between the permission answer and the token
    // wait would make it three.
    EXPECT_EQ(busyChanges, 1);
    EXPECT_EQ(defaults.boolean(Keys::enabled), true);
    EXPECT_EQ(push.authorizationRequests, 1);
    EXPECT_EQ(push.tokenRequests, 1);

    // Read before any token has arrived: the record is made by enabling, not by sending the
    // request.
    const std::optional<QByteArray> record = installationRecord();
    ASSERT_TRUE(record);
    const QJsonObject installation = json::parse(*record).toObject();
    const QString id = installation.value(u"id").toString();
    const QString secret = installation.value(u"secret").toString();
    EXPECT_TRUE(parseUUID(id));
    // Comparing the id with its own upper-case form pins the letter case, whatever forms
    // parseUUID() accepts.
    EXPECT_EQ(id, id.toUpper());
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(secret).hasMatch());

    // A 32-byte token, with bytes that would show upper-case or unpadded digits if mistreated.
    const QByteArray token = QByteArray::fromHex("0a0b0c0d0e0f00ff" + QByteArray(48, '7'));
    service->enqueue(answer(204));
    run(a.receiveDeviceToken(token));

    EXPECT_EQ(a.status(), Status::registered);
    EXPECT_FALSE(a.busy());
    ASSERT_EQ(service->requests().size(), 1);
    const StubHTTPRequest &sent = service->requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, registrationPath.toUtf8());
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // None of the values sent contains a space, so one found here could only come from JSON
    // formatting.
    EXPECT_FALSE(sent.body.contains(' ')) << "compact JSON";
    // Comparing the whole object also catches a missing or an extra field. The revision is the
    // clock's time in milliseconds, because no earlier one is stored to rise above.
    EXPECT_EQ(body(0),
        (QJsonObject {{u"id"_s, id}, {u"secret"_s, secret}, {u"topic"_s, applicationID},
            {u"environment"_s, u"development"_s}, {u"token"_s, u"0a0b0c0d0e0f00ff"_s + QString(48, u'7')},
            {u"revision"_s, double(nowMilliseconds())}}));
    EXPECT_EQ(defaults.integer(Keys::revision), nowMilliseconds());

    // Later registrations reuse the record untouched.
    clock.advance(1s);
    // Queued ahead of refresh(), which only asks for a token here; the answer is used by the
    // request that receiveDeviceToken() sends.
    service->enqueue(answer(204));
    run(a.refresh());
    run(a.receiveDeviceToken("\x01"_ba));
    ASSERT_EQ(service->requests().size(), 2);
    EXPECT_EQ(body(1).value(u"id"), id);
    EXPECT_EQ(body(1).value(u"secret"), secret);
    EXPECT_EQ(body(1).value(u"token"), u"01"_s);
    // Compares the stored bytes, so even rewriting the same id and secret in another form would
    // fail.
    EXPECT_EQ(installationRecord(), record);
    EXPECT_EQ(keychain.itemCount(), 1);
}

// Stops enabling at the permission answer, the keychain read, the keychain write and the decoding
// of a stored record. In each case the opt-in stays unwritten and no token is requested.
TEST_F(Announcements, EnablingThatCannotGoOnEndsNotBusyWithItsStatus)
{
    enum class Fault { refused, requestFailed, keychainUnreadable, keychainRefusesAdd, recordUndecodable };
    struct Case {
        Fault fault;
        QString status;
    } const cases[] = {
        {Fault::refused, OrvaneAppAnnouncements::Status::permissionRefused},
        {Fault::requestFailed, OrvaneAppAnnouncements::Status::couldNotEnable},
        {Fault::keychainUnreadable, OrvaneAppAnnouncements::Status::couldNotEnable},
        {Fault::keychainRefusesAdd, OrvaneAppAnnouncements::Status::couldNotEnable},
        {Fault::recordUndecodable, OrvaneAppAnnouncements::Status::couldNotEnable},
    };
    for (const Case &c : cases) {
        // Both switches are set on every pass, which also clears the fault of the pass before.
        keychain.setFailing(MemoryKeychain::Operation::copy, c.fault == Fault::keychainUnreadable);
        keychain.setFailing(MemoryKeychain::Operation::add, c.fault == Fault::keychainRefusesAdd);
        // This item stays in the keychain, so its case has to come last: keychainRefusesAdd needs
        // a keychain without a record for the add to be reached.
        if (c.fault == Fault::recordUndecodable)
            keychain.setItem(applicationID + u".orvane-announcements"_s, u"installation"_s, "{\"id\":1}");
        // The keychain faults run with permission granted, so their failure cannot come from the
        // permission answer.
        push.authorization = c.fault == Fault::refused ? PushAuthorization::refused
            : c.fault == Fault::requestFailed          ? PushAuthorization::failed
                                                       : PushAuthorization::granted;
        push.tokenRequests = 0;
        OrvaneAppAnnouncements &a = make();

        run(a.enable());

        // Works because c is a reference into cases; with a copy, the pointer difference would be
        // meaningless.
        const int index = int(&c - cases);
        EXPECT_EQ(a.status(), c.status) << index;
        EXPECT_FALSE(a.enabled()) << index;
        EXPECT_FALSE(a.busy()) << index;
        // The flag must be absent, not false: a failed enabling leaves no trace in the settings.
        EXPECT_EQ(defaults.boolean(Keys::enabled), std::nullopt) << index;
        EXPECT_EQ(push.tokenRequests, 0) << index;
    }
}

TEST_F(Announcements, ASecondEnableWhilePermissionIsAskedIsIgnored)
{
    OrvaneAppAnnouncements &a = make();
    push.holdsAuthorization = true;
    // Started without waiting: run() would not return, as this task ends only after
    // answerAuthorization() below.
    const auto first = startCoroutine(a.enable());
    EXPECT_TRUE(a.busy());
    run(a.enable());
    run(a.refresh());
    EXPECT_EQ(push.authorizationRequests, 1);
    // The refresh gave up before reading the authorization status, so it cannot start a second
    // registration beside the first.
    EXPECT_EQ(push.statusReads, 0);

    push.answerAuthorization(PushAuthorization::granted);
    drainEvents();
    EXPECT_TRUE(first->done);
    EXPECT_EQ(a.status(), Status::connecting);
    EXPECT_EQ(push.tokenRequests, 1);
}

// The token wait runs on the clock; the platform's failure, an empty token and the time-out all
// end in the same status with the opt-in kept, and the next refresh tries again.
TEST_F(Announcements, ATokenThatDoesNotComeEndsInTheRegistrationFailureWithTheOptInKept)
{
    enum class Ending { silence, platformFailure, emptyToken };
    for (const Ending ending : {Ending::silence, Ending::platformFailure, Ending::emptyToken}) {
        // The settings outlive the previous object, whose opt-in was kept; removing it lets each
        // ending start from a device that is not opted in.
        defaults.remove(Keys::enabled);
        OrvaneAppAnnouncements &a = make();
        enableAndAwaitToken();
        switch (ending) {
        case Ending::silence:
            // Brackets the limit: still connecting at 14.9 s, failed at 15 s exactly.
            clock.advance(14.9s);
            EXPECT_EQ(a.status(), Status::connecting);
            clock.advance(0.1s);
            break;
        case Ending::platformFailure:
            // Called without a reason, so the general status appears; a reason passed in is shown
            // as the status instead.
            a.failRegistration();
            break;
        case Ending::emptyToken:
            run(a.receiveDeviceToken({}));
            break;
        }
        EXPECT_EQ(a.status(), Status::registrationFailed) << int(ending);
        EXPECT_TRUE(a.enabled());
        EXPECT_FALSE(a.busy());
        EXPECT_EQ(defaults.boolean(Keys::enabled), true);
        EXPECT_TRUE(service->requests().isEmpty());

        const int tokenRequests = push.tokenRequests;
        run(a.refresh());
        EXPECT_EQ(push.tokenRequests, tokenRequests + 1);
        EXPECT_EQ(a.status(), Status::connecting);
    }
}

TEST_F(Announcements, AnArrivedTokenOrTurningOffStopsTheTokenWait)
{
    OrvaneAppAnnouncements &a = make();
    register_();
    // Twice the 15 s wait: one left running after the token arrived would have replaced the
    // registered status by now.
    clock.advance(30s);
    EXPECT_EQ(a.status(), Status::registered);

    // A wait begun, then off and on again 10 s later: only the second wait may end it.
    run(a.refresh());
    drainEvents();
    clock.advance(10s);
    service->enqueue(answer(204));
    run(a.disable());
    EXPECT_EQ(a.status(), Status::off);
    // While off, a failure from the platform changes nothing.
    a.failRegistration();
    EXPECT_EQ(a.status(), Status::off);
    enableAndAwaitToken();
    // The first wait would have ended at 15 s, and 10 + 6 = 16 s is past that. The second began at
    // 10 s, so it ends at 25 s, after the 9 s below.
    clock.advance(6s);
    EXPECT_EQ(a.status(), Status::connecting);
    clock.advance(9s);
    EXPECT_EQ(a.status(), Status::registrationFailed);
}

// A revision is the current time in milliseconds, or the stored revision plus one if that is
// higher. Repeated disable() calls serve as the simplest sender: each sends a removal, even with
// announcements never enabled, and needs no token.
TEST_F(Announcements, RevisionsRiseStrictlyWithinOneMillisecondAndWithTheClockMovedBack)
{
    OrvaneAppAnnouncements &a = make();
    for (int i = 0; i < 2; ++i) {
        service->enqueue(answer(204));
        run(a.disable());
    }
    ASSERT_EQ(service->requests().size(), 2);
    EXPECT_EQ(revision(0), nowMilliseconds());
    // The virtual clock has not moved since the first request, so the time alone would give the
    // same number again.
    EXPECT_EQ(revision(1), nowMilliseconds() + 1);

    // The stored revision lies far ahead of the clock, which then goes back one day (86400 s). The
    // next ones must count on from the stored value, future + 1 and future + 2, and ignore the
    // clock.
    const qint64 future = nowMilliseconds() + 500'000'000'000;
    defaults.setInteger(Keys::revision, future);
    clock.setWallDate(clock.now() - Duration(86400));
    for (int i = 0; i < 2; ++i) {
        service->enqueue(answer(204));
        run(a.disable());
    }
    EXPECT_EQ(revision(2), future + 1);
    EXPECT_EQ(revision(3), future + 2);
    EXPECT_EQ(defaults.integer(Keys::revision), future + 2);
}

// Only 204 confirms: any other status, a redirect included, is a failure, and a removal stays
// pending.
TEST_F(Announcements, OnlyA204Confirms)
{
    const Answer answers[] = {
        answer(200),
        {302, {{"Location", "https://192.168.77.4/elsewhere"}}, {}},
        answer(500),
    };
    OrvaneAppAnnouncements &a = make();
    register_();
    for (const Answer &refusal : answers) {
        service->enqueue(refusal);
        run(a.refresh());
        run(a.receiveDeviceToken("\x01"_ba));
        EXPECT_EQ(a.status(), Status::couldNotConnect) << refusal.status;
        EXPECT_FALSE(a.busy());

        service->enqueue(refusal);
        run(a.disable());
        EXPECT_EQ(a.status(), Status::couldNotConfirmRemoval) << refusal.status;
        EXPECT_EQ(defaults.boolean(Keys::pendingRemoval), true);
        EXPECT_FALSE(a.busy());
        // disable() left announcements off, and a token arriving while they are off is ignored, so
        // the next pass needs them on again.
        enableAndAwaitToken();
    }
    // One request from register_(), then a registration and a removal for each of the three
    // answers: 7.
    EXPECT_EQ(service->requests().size(), 1 + 2 * 3) << "no retries inside a request";
}

// A zstd frame that never ends: run-length blocks of 128 KiB of zeros, four bytes each on the wire.
QByteArray endlessZstdZeros(int blocks)
{
    QByteArray frame = "\x28\xb5\x2f\xfd\x00\x38"_ba; // magic; no content size, a 128 KiB window
    for (int block = 0; block < blocks; ++block)
        frame += "\x02\x00\x10\x00"_ba; // 128 KiB of the byte 0, not the last block
    return frame;
}

// The service's answers are short: one that decodes past the limit ends its request there, as the
// failure it is, rather than filling memory until the time-out; the next request goes through.
TEST_F(Announcements, AnAnswerThatDecodesPastTheLimitFailsAtOnceAndTheNextOneGoesThrough)
{
    // Eight blocks decode to 1,048,576 bytes. If the limit is raised to that or beyond, this stops
    // the build, and the block count here and in the streamed answer must grow together.
    static_assert(8 * 128 * 1024 > OrvaneAppAnnouncements::answerLimit);
    OrvaneAppAnnouncements &a = make();
    register_();
    // The order matters: the registration needs announcements still on, and the removal leaves
    // them off with a removal pending, which the end of the test resends.
    struct Case {
        const char *name;
        bool registration;
        QString status;
    } const cases[] = {
        {"registration", true, Status::couldNotConnect},
        {"removal", false, Status::couldNotConfirmRemoval},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int abandoned = service->abandonedAnswers();
        // Sent on and never ended by the server: only the limit ends it before the time-out.
        service->enqueue(Answer::streamed(200, {{"Content-Encoding", "zstd"}}, endlessZstdZeros(8)));
        if (c.registration)
            run(a.refresh());
        // The virtual clock is not advanced while waiting, so the request's time-out cannot be
        // what ends it.
        const auto request = startCoroutine(c.registration ? a.receiveDeviceToken("\x01"_ba) : a.disable());
        ASSERT_TRUE(processEventsUntil([&request] { return request->done; }));
        EXPECT_EQ(a.status(), c.status);
        EXPECT_FALSE(a.busy());
        EXPECT_EQ(defaults.boolean(Keys::pendingRemoval), !c.registration);
        // A 200 is refused in any case, so the status alone would not show the cut-off; the
        // dropped connection, counted by the server, does.
        EXPECT_TRUE(processEventsUntil([&] { return service->abandonedAnswers() == abandoned + 1; }));
    }

    // Answers the removal left pending by the last case, which refresh() sends although
    // announcements are off.
    service->enqueue(answer(204));
    run(a.refresh());
    EXPECT_EQ(a.status(), Status::off);
    EXPECT_EQ(defaults.boolean(Keys::pendingRemoval), false);
}

TEST_F(Announcements, AnUnansweredRemovalStaysPendingAndIsResentAtEachRefreshUntilA204)
{
    OrvaneAppAnnouncements &a = make();
    register_();
    const QJsonObject registration = body(0);

    service->enqueue(Answer::held());
    // Turning off takes effect locally at once, before any answer; only busy lasts until the
    // request ends.
    const auto off = startCoroutine(a.disable());
    EXPECT_FALSE(a.enabled());
    EXPECT_EQ(defaults.boolean(Keys::enabled), false);
    EXPECT_TRUE(a.busy());
    // The request must have reached the service before the clock moves, or the advance could pass
    // before its time-out is running.
    ASSERT_TRUE(processEventsUntil([this] { return service->requests().size() == 2; }));
    clock.advance(OrvaneAppAnnouncements::requestTimeout);
    ASSERT_TRUE(processEventsUntil([&off] { return off->done; }));
    EXPECT_EQ(a.status(), Status::couldNotConfirmRemoval);
    EXPECT_EQ(defaults.boolean(Keys::pendingRemoval), true);

    QJsonObject removal = body(1);
    // A removal is the registration's body with a null token. The key has to be present, since
    // null and absent are different in JSON.
    EXPECT_EQ(removal.value(u"token"), QJsonValue(QJsonValue::Null));
    EXPECT_TRUE(removal.contains(u"token"));
    // The revision is left out of the comparison because it rises with every request.
    for (const QString &key : {u"id"_s, u"secret"_s, u"topic"_s, u"environment"_s})
        EXPECT_EQ(removal.value(key), registration.value(key)) << key.toStdString();

    service->enqueue(answer(503));
    run(a.refresh());
    EXPECT_EQ(service->requests().size(), 3);
    EXPECT_EQ(defaults.boolean(Keys::pendingRemoval), true);

    service->enqueue(answer(204));
    run(a.refresh());
    EXPECT_EQ(service->requests().size(), 4);
    EXPECT_EQ(body(3).value(u"token"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(a.status(), Status::off);
    EXPECT_EQ(defaults.boolean(Keys::pendingRemoval), false);

    run(a.refresh());
    EXPECT_EQ(service->requests().size(), 4) << "nothing left to send";
}

TEST_F(Announcements, RefreshFollowsTheAuthorizationStatus)
{
    struct Case {
        PushAuthorizationStatus status;
        bool registersAgain;
    } const cases[] = {
        {PushAuthorizationStatus::authorized, true},
        {PushAuthorizationStatus::provisional, true},
        {PushAuthorizationStatus::ephemeral, true},
        {PushAuthorizationStatus::denied, false},
        {PushAuthorizationStatus::notDetermined, false},
    };
    for (const Case &c : cases) {
        defaults.remove(Keys::enabled);
        OrvaneAppAnnouncements &a = make();
        register_();
        const qsizetype sent = service->requests().size();
        const int tokenRequests = push.tokenRequests;
        push.status = c.status;
        // Queued for both outcomes, though only a removal uses it at once. One left over by a
        // registering case serves a later request, which expects a 204 as well.
        service->enqueue(answer(204));

        run(a.refresh());

        const int index = int(&c - cases);
        if (c.registersAgain) {
            EXPECT_EQ(push.tokenRequests, tokenRequests + 1) << index;
            EXPECT_TRUE(a.enabled()) << index;
            // Nothing is sent yet: refresh() has only asked for a token, and the request waits for
            // it.
            EXPECT_EQ(service->requests().size(), sent) << index;
            // Ends the token wait, so that this object is not still connecting when the next pass
            // replaces it.
            a.failRegistration();
        } else {
            // Permission withdrawn: turned off, and the removal sent.
            EXPECT_FALSE(a.enabled()) << index;
            EXPECT_EQ(defaults.boolean(Keys::enabled), false) << index;
            ASSERT_EQ(service->requests().size(), sent + 1) << index;
            EXPECT_EQ(body(sent).value(u"token"), QJsonValue(QJsonValue::Null)) << index;
            EXPECT_EQ(a.status(), Status::off) << index;
        }
        push.status = PushAuthorizationStatus::authorized;
    }
}

// Turned off while the refresh still reads the authorization: the refresh must not start a
// registration that nothing would end (announcements off ignore the token and its failure).
TEST_F(Announcements, TurningOffWhileARefreshReadsTheAuthorizationLeavesNothingBusy)
{
    OrvaneAppAnnouncements &a = make();
    register_();
    // Holds back the status answer, so refresh() is suspended in the middle while disable() runs
    // to its end.
    push.holdsStatus = true;
    const auto refreshing = startCoroutine(a.refresh());
    service->enqueue(answer(204));
    run(a.disable());
    EXPECT_EQ(a.status(), Status::off);

    push.answerStatus(PushAuthorizationStatus::authorized);
    drainEvents();
    EXPECT_TRUE(refreshing->done);
    // The one token request is that of register_(); the resumed refresh has added none, although
    // the answer was authorized.
    EXPECT_EQ(push.tokenRequests, 1);
    EXPECT_FALSE(a.busy());
    EXPECT_EQ(a.status(), Status::off);
}

// A slot that turns it off as soon as it is on: the removal owns the state, and no token is
// asked for on behalf of the enable it superseded.
TEST_F(Announcements, TurningOffFromTheEnabledSignalAsksForNoToken)
{
    OrvaneAppAnnouncements &a = make();
    // Kept outside the slot, because the removal it starts is still running when the slot returns.
    std::shared_ptr<CoroutineOutcome<void>> disabling;
    QObject::connect(&a, &OrvaneAppAnnouncements::enabledChanged, &a, [&a, &disabling] {
        // The signal also fires when announcements go off; without this check the slot would start
        // a second removal from inside the first.
        if (a.enabled())
            disabling = startCoroutine(a.disable());
    });
    service->enqueue(answer(204));
    run(a.enable());
    ASSERT_TRUE(disabling);
    ASSERT_TRUE(processEventsUntil([&] { return disabling->done; }));
    // Goes past the token wait, so that a wait started by the superseded enable would show as a
    // registration failure.
    clock.advance(OrvaneAppAnnouncements::tokenWait + 1s);
    drainEvents();

    EXPECT_EQ(push.tokenRequests, 0);
    EXPECT_FALSE(a.enabled());
    EXPECT_FALSE(a.busy());
    EXPECT_EQ(a.status(), Status::off);
    EXPECT_EQ(defaults.boolean(Keys::pendingRemoval), false);
}

// A registration whose answer comes after a removal was sent: the older answer changes nothing,
// neither the status nor busy.
TEST_F(Announcements, ALateAnswerToASupersededRequestIsIgnored)
{
    OrvaneAppAnnouncements &a = make();
    enableAndAwaitToken();
    // The held answer is a 500, so if it were heeded the status would turn to couldNotConnect and
    // the check after release() would fail.
    service->enqueue(Answer::held(answer(500)));
    const auto registration = startCoroutine(a.receiveDeviceToken("\x01\x02"_ba));
    // Makes sure the registration is the first request and takes the held answer, leaving the 204
    // to the removal.
    ASSERT_TRUE(processEventsUntil([this] { return service->requests().size() == 1; }));

    service->enqueue(answer(204));
    run(a.disable());
    EXPECT_EQ(a.status(), Status::off);
    EXPECT_FALSE(a.busy());

    service->release();
    ASSERT_TRUE(processEventsUntil([&registration] { return registration->done; }));
    EXPECT_EQ(a.status(), Status::off);
    EXPECT_FALSE(a.busy());
    EXPECT_EQ(defaults.boolean(Keys::pendingRemoval), false);
}

TEST_F(Announcements, ProductionGoesToTheProductionHost)
{
    OrvaneAppAnnouncements &a = make(u"production"_s);
    enableAndAwaitToken();
    run(a.receiveDeviceToken("\x01"_ba));
    // The production host of these tests is a closed port: the stand-in hears nothing.
    EXPECT_EQ(a.status(), Status::couldNotConnect);
    EXPECT_TRUE(service->requests().isEmpty());
}

// The presence of the key decides, not its value: announcement_id with a null value still shows,
// while another spelling or aps alone gives no options.
TEST_F(Announcements, OnlyNoticesWithAnAnnouncementIDShowInFront)
{
    const PushPresentationOptions all
        = PushPresentationOption::banner | PushPresentationOption::list | PushPresentationOption::sound;
    struct Case {
        QVariantMap userInfo;
        PushPresentationOptions options;
    } const cases[] = {
        {{}, {}},
        {{{u"announcement_id"_s, u"42"_s}}, all},
        {{{u"announcement_id"_s, QVariant()}, {u"aps"_s, 1}}, all},
        {{{u"announcementID"_s, u"42"_s}}, {}},
        {{{u"aps"_s, 1}}, {}},
    };
    OrvaneAppAnnouncements &a = make();
    // Makes this object the one that push consults, so the notices delivered below are decided by
    // it.
    a.becomeNotificationDelegate();
    EXPECT_TRUE(a.isNotificationDelegate());
    for (const Case &c : cases) {
        // Each case is checked twice: on the static function directly, then through the delegate
        // as the push layer would deliver it.
        EXPECT_EQ(OrvaneAppAnnouncements::foregroundPresentation({u"t"_s, u"b"_s, c.userInfo}), c.options)
            << c.userInfo.keys().join(u',').toStdString();
        push.receiveInForeground({u"t"_s, u"b"_s, c.userInfo});
        ASSERT_FALSE(push.presented.isEmpty());
        EXPECT_EQ(push.presented.last().second, c.options);
    }
}

} // namespace
