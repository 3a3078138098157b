#include "platform/BonjourAdvertiser.h"

#include "platform/Clock.h"
#include "platform/DNSServiceBonjourBrowser.h"

#include "tests/support/MessageCatcher.h"
#include "tests/support/StubEvents.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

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

// The browser and the advertiser are made while other threads run (GLib's D-Bus worker among
// them), which read the environment: neither may set it, or a reader can crash on the array
// setenv replaces. The test runs itself again in a child process without AVAHI_COMPAT_NOWARN,
// the variable they used to set, and the child checks the environment is left as it was.
TEST(BonjourAdvertiser, NeitherItNorTheBrowserSetsTheEnvironment)
{
    const QString thisTest = QStringLiteral("BonjourAdvertiser.NeitherItNorTheBrowserSetsTheEnvironment");
    if (!qEnvironmentVariableIsSet("VELTRANE_ENVIRONMENT_CHILD")) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("AVAHI_COMPAT_NOWARN"));
        environment.insert(QStringLiteral("VELTRANE_ENVIRONMENT_CHILD"), QStringLiteral("1"));
        // No daemon answers the child: nothing is registered anywhere.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + thisTest});
        ASSERT_TRUE(child.waitForFinished(60'000)) << child.errorString().toStdString();
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }

    char **const before = environ;
    {
        DNSServiceBonjourBrowser browser(SystemClock::shared());
        BonjourAdvertiser advertiser(QStringLiteral("_veltrane._tcp"), 48920);
        EXPECT_TRUE(processEventsUntil([&] { return advertiser.state() == BonjourAdvertiser::State::failed; }));
    }
    EXPECT_EQ(environ, before);
    EXPECT_FALSE(qEnvironmentVariableIsSet("AVAHI_COMPAT_NOWARN"));
}
