// The push layer on Linux, against a stand-in notification service on a private bus.
#include "platform/FreedesktopPushRegistration.h"
#include "tests/support/FakeNotificationService.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"

#include <gtest/gtest.h>

#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Gives each test a bus of its own, with the client connected from the start and the service
// present only after serve(), so a test can also look at the time before.
class FreedesktopPushRegistrationTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start"; }

    void serve()
    {
        service = std::make_unique<FakeNotificationService>(bus.connect(u"notifications-service"_s));
        ASSERT_TRUE(service->isServing());
    }

    // Declared first because push connects through it while being constructed; members are
    // destroyed in reverse, so the bus also goes last.
    PrivateBus bus;
    std::unique_ptr<FakeNotificationService> service;
    FreedesktopPushRegistration push {bus.connect(u"notifications-client"_s)};
};

TEST_F(FreedesktopPushRegistrationTest, PermissionIsGrantedExactlyWhileANotificationServiceAnswers)
{
    EXPECT_EQ(runCoroutine(push.requestAuthorization()), PushAuthorization::refused);
    EXPECT_EQ(runCoroutine(push.authorizationStatus()), PushAuthorizationStatus::denied);

    serve();
    EXPECT_EQ(runCoroutine(push.requestAuthorization()), PushAuthorization::granted);
    EXPECT_EQ(runCoroutine(push.authorizationStatus()), PushAuthorizationStatus::authorized);

    // Takes the service away again. The same push object must now report denied, so an earlier
    // grant may not be remembered.
    service.reset();
    EXPECT_EQ(runCoroutine(push.authorizationStatus()), PushAuthorizationStatus::denied);

    // A connection that was never opened has to lead to a refusal as well, not to an error or an
    // endless wait.
    FreedesktopPushRegistration unconnected {QDBusConnection(u"never-connected"_s)};
    EXPECT_EQ(runCoroutine(unconnected.requestAuthorization()), PushAuthorization::refused);
}

TEST_F(FreedesktopPushRegistrationTest, RegistrationAlwaysFailsLaterAndNeverDeliversAToken)
{
    serve();
    int tokens = 0;
    int failures = 0;
    QObject::connect(&push, &PushRegistration::registered, &push, [&tokens] { ++tokens; });
    QObject::connect(&push, &PushRegistration::registrationFailed, &push, [&failures] { ++failures; });

    push.registerForRemoteNotifications();
    EXPECT_EQ(failures, 0) << "the answer comes later, never inside the request";
    ASSERT_TRUE(processEventsUntil([&failures] { return failures > 0; }));
    // Leaves time for a second failure or a late token, without which the exact counts below would
    // prove little.
    processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(tokens, 0);
}

// A notice the delegate wants shown goes to the notification service; one it does not, nowhere.
TEST_F(FreedesktopPushRegistrationTest, ForegroundNoticesGoToTheServiceAsTheDelegateDecides)
{
    serve();
    // Decides by the presence of the "show" key, whatever its value; empty options mean the notice
    // is not shown.
    struct OnlyMarked final : PushNotificationDelegate {
        PushPresentationOptions presentationOptions(const PushNotice &notice) const override
        {
            if (!notice.userInfo.contains(u"show"_s))
                return {};
            return PushPresentationOption::banner | PushPresentationOption::list | PushPresentationOption::sound;
        }
    } delegate;

    // Carries the key but is dropped all the same, as no delegate is set yet.
    push.receiveInForeground({u"Ignored"_s, u"no delegate yet"_s, {{u"show"_s, 1}}});
    push.setNotificationDelegate(&delegate);
    push.receiveInForeground({u"Hidden"_s, u"not marked"_s, {}});
    push.receiveInForeground({u"Service moved"_s, u"Sunday at 9"_s, {{u"show"_s, 1}}});

    ASSERT_TRUE(processEventsUntil([this] { return !service->notices().isEmpty(); }));
    // The wanted notice was sent last; the extra wait catches any other that still reaches the
    // service.
    processEventsFor(std::chrono::milliseconds(20));
    ASSERT_EQ(service->notices().size(), 1);
    const FakeNotificationService::Notice &shown = service->notices().first();
    EXPECT_EQ(shown.appName, u"Veltrane"_s);
    EXPECT_EQ(shown.summary, u"Service moved"_s);
    EXPECT_EQ(shown.body, u"Sunday at 9"_s);
    // The sound option arrives as a sound-name hint, and the list option shows in the absence of
    // the transient hint.
    EXPECT_TRUE(shown.hints.contains(u"sound-name"_s));
    EXPECT_FALSE(shown.hints.contains(u"transient"_s)) << "kept in the list";
}

} // namespace
