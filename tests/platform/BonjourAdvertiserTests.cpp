#include "platform/BonjourAdvertiser.h"

#include "tests/support/MessageCatcher.h"
#include "tests/support/StubEvents.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;

// With no daemon to answer (a system bus that is not there), each registration ends failed and
// withdraws itself; the failure is logged the first time only, so a server that keeps
// restarting does not fill the log. Whether advertising works is checked against a real
// avahi-daemon by the sharing tests.
TEST(BonjourAdvertiser, AFailedRegistrationEndsFailedAndIsLoggedOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder.filePath(QStringLiteral("no-bus")).toUtf8());
    MessageCatcher catcher;
    for (int attempt = 0; attempt < 2; ++attempt) {
        BonjourAdvertiser advertiser(QStringLiteral("_veltrane._tcp"), 48920);
        EXPECT_TRUE(processEventsUntil([&] { return advertiser.state() == BonjourAdvertiser::State::failed; }));
        EXPECT_EQ(advertiser.name(), QString());
    }
    EXPECT_EQ(catcher.messages().size(), 1) << catcher.messages().join(u'\n').toStdString();
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
