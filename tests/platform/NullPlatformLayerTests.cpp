#include "platform/NullUpdater.h"
#include "platform/UnconfiguredPushRegistration.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;

// Linux has neither an update feed nor a push environment: these layers must never relaunch the
// application nor report a registration, whatever is asked of them.
TEST(NullPlatformLayers, NeitherRelaunchesNorReports)
{
    NullUpdater updater;
    EXPECT_FALSE(updater.isStarted());
    updater.start();
    updater.checkForUpdates();
    EXPECT_TRUE(updater.isStarted());
    EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
    updater.setAutomaticallyDownloadsUpdates(true);
    EXPECT_TRUE(updater.automaticallyDownloadsUpdates());

    UnconfiguredPushRegistration push;
    int reports = 0;
    QObject::connect(&push, &PushRegistration::registered, &push, [&reports] { ++reports; });
    QObject::connect(&push, &PushRegistration::registrationFailed, &push, [&reports] { ++reports; });
    EXPECT_FALSE(push.isConfigured());
    push.registerForRemoteNotifications();
    drainEvents();
    EXPECT_EQ(reports, 0);
}
