// Announcements over this machine's own layers: the session's Secret Service, and the Linux push
// layer on a private bus.
#include "tests/announcements/AnnouncementsFixture.h"
#include "tests/support/RunCoroutine.h"

#include "platform/FreedesktopPushRegistration.h"
#include "platform/SecretServiceKeychain.h"
#include "tests/support/FakeNotificationService.h"
#include "tests/support/PrivateBus.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class AnnouncementsOnThisMachine : public AnnouncementsFixture { };

// The real keyring (a throw-away one inside tests/run-in-netns.sh): the first enabling creates the
// record, later registrations send the same id and secret.
TEST_F(AnnouncementsOnThisMachine, TheRecordInTheKeyringIsMadeOnceAndReused)
{
    if (const std::optional<QString> reason = runCoroutine(SecretServiceKeychain::unavailableReason()))
        GTEST_SKIP() << "No Secret Service is reachable: " << reason->toStdString();
    SecretServiceKeychain keyring;
    OrvaneAppAnnouncements::Configuration configured = configuration(u"development"_s);
    configured.applicationID = u"org.norbek.veltrane.tests.keyring"_s;
    const QString keyringService = configured.applicationID + u".orvane-announcements"_s;
    ASSERT_EQ(runCoroutine(keyring.copy(keyringService, u"installation"_s)).status, KeychainStatus::itemNotFound);

    for (int launch = 0; launch < 2; ++launch) {
        OrvaneAppAnnouncements a({defaults, keyring, push, clock, configured});
        if (launch == 0)
            run(a.enable());
        else
            run(a.refresh());
        ASSERT_EQ(a.status(), Status::connecting) << launch;
        service->enqueue(answer(204));
        run(a.receiveDeviceToken("\x01"_ba));
        ASSERT_EQ(a.status(), Status::registered) << launch;
    }

    const KeychainCopyResult stored = runCoroutine(keyring.copy(keyringService, u"installation"_s));
    ASSERT_EQ(stored.status, KeychainStatus::success);
    const QJsonObject record = json::parse(stored.data).toObject();
    ASSERT_EQ(service->requests().size(), 2);
    for (qsizetype index = 0; index < 2; ++index) {
        EXPECT_EQ(body(index).value(u"id"), record.value(u"id")) << index;
        EXPECT_EQ(body(index).value(u"secret"), record.value(u"secret")) << index;
    }
    EXPECT_EQ(record.value(u"secret").toString().size(), 64);
    runCoroutine(keyring.remove(keyringService, u"installation"_s));
}

// Linux has no push service: with a push environment and a notification service, enabling gets
// permission and then ends in the push layer's own reason, still opted in; without the service,
// permission is refused and the system's notification settings are named.
TEST_F(AnnouncementsOnThisMachine, OnLinuxEnablingEndsInTheRegistrationFailure)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    FreedesktopPushRegistration linuxPush(bus.connect(u"announcements-push"_s));
    OrvaneAppAnnouncements a({defaults, keychain, linuxPush, clock, configuration(u"production"_s)});
    // Wired as the application wires it (through the delegate).
    QObject::connect(&linuxPush, &PushRegistration::registrationFailed, &a,
        [&a](const QString &reason) { a.failRegistration(reason); });

    run(a.enable());
    EXPECT_EQ(a.status(), u"Allow notifications for this app in the system\u2019s notification settings."_s);
    EXPECT_FALSE(a.enabled());

    FakeNotificationService notifications(bus.connect(u"announcements-notifications"_s));
    ASSERT_TRUE(notifications.isServing());
    run(a.enable());
    EXPECT_TRUE(a.enabled());
    ASSERT_TRUE(processEventsUntil([&a] { return !a.busy(); }));
    EXPECT_EQ(a.status(), u"There is no push notification service on Linux."_s);
    EXPECT_TRUE(a.enabled());
    EXPECT_TRUE(service->requests().isEmpty());
}

} // namespace
