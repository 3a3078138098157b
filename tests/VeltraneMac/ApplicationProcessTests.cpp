// The built program: a second start hands its message to the running instance and ends, and
// every quit signal ends the first instance with status 0 after the settings were saved.
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterCallbacks.h"
#include "planningcenter/PlanningCenterSignIn.h"
#include "platform/InstanceServer.h"
#include "tests/support/FakePlanningCenterCredentialStore.h"
#include "tests/support/FakePlanningCenterTransport.h"
#include "tests/support/FakeURLOpener.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char callbackURL[] = "org.norbek.veltrane://oauth/callback?code=abc&state=xyz";

// A private home for the program: its configuration and runtime folders inside a new folder.
class ApplicationProcess : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString runtimeFolder;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const QString &name : {u"home"_s, u"config"_s, u"run"_s})
            ASSERT_TRUE(QDir(root.path()).mkdir(name));
        runtimeFolder = root.filePath(u"run"_s);
        ASSERT_EQ(::chmod(QFile::encodeName(runtimeFolder).constData(), 0700), 0);
    }

    void prepare(QProcess &process, const QStringList &arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, root.filePath(u"home"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeFolder);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(VELTRANE_APP_PATH));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }

    // Runs a start of the program to its end; its exit status, or -1 when it did not end.
    int runToEnd(const QStringList &arguments) const
    {
        QProcess process;
        prepare(process, arguments);
        process.start();
        processEventsUntil([&process] { return process.state() == QProcess::NotRunning; }, 10s);
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            ? process.exitCode()
            : -1;
    }

    QString instanceFolder() const { return runtimeFolder + u"/veltrane"_s; }

    // The test process plays the running program.
    void listenAsFirstInstance(InstanceServer &server) const
    {
        ASSERT_TRUE(QDir(runtimeFolder).mkdir(u"veltrane"_s));
        ASSERT_EQ(::chmod(QFile::encodeName(instanceFolder()).constData(), 0700), 0);
        ASSERT_EQ(server.listen(instanceFolder()), InstanceServer::ListenResult::listening);
    }
};

TEST_F(ApplicationProcess, ASecondStartForwardsShowOrItsCallbackURLAndExitsZero)
{
    VirtualClock clock;
    InstanceServer server(clock);
    ASSERT_NO_FATAL_FAILURE(listenAsFirstInstance(server));
    int shows = 0;
    QStringList urls;
    QObject::connect(&server, &InstanceServer::showRequested, &server, [&shows] { ++shows; });
    QObject::connect(
        &server, &InstanceServer::callbackURLReceived, &server, [&urls](const QString &url) { urls.append(url); });

    EXPECT_EQ(runToEnd({}), 0);
    EXPECT_TRUE(processEventsUntil([&shows] { return shows == 1; }));
    EXPECT_EQ(runToEnd({u"--verbose"_s, QString::fromLatin1(callbackURL)}), 0);
    EXPECT_TRUE(processEventsUntil([&urls] { return !urls.isEmpty(); }));
    EXPECT_EQ(urls, QStringList {QString::fromLatin1(callbackURL)});
    EXPECT_EQ(shows, 1);
}

TEST_F(ApplicationProcess, ASignInCompletesThroughTheBrowserRedirectThatASecondStartForwards)
{
    VirtualClock clock;
    InstanceServer server(clock);
    ASSERT_NO_FATAL_FAILURE(listenAsFirstInstance(server));
    PlanningCenterCallbacks callbacks;
    QObject::connect(&server, &InstanceServer::callbackURLReceived, &callbacks, &PlanningCenterCallbacks::deliver);
    auto transport = std::make_shared<FakePlanningCenterTransport>(clock);
    transport->route("POST", u"/oauth/token"_s, FakePlanningCenterTransport::fixture(u"token-exchange.json"_s));
    PlanningCenterAccount account(PlanningCenterOAuthConfiguration {u"client-1"_s},
        std::make_shared<FakePlanningCenterCredentialStore>(), transport, clock);
    FakeURLOpener browser;
    PlanningCenterSignIn signIn({browser, clock, callbacks});

    signIn.start(account);
    ASSERT_EQ(browser.opened.size(), 1);
    const QString state = QUrlQuery(browser.opened.first()).queryItemValue(u"state"_s, QUrl::FullyDecoded);
    // What the desktop entry runs when the browser follows the redirect.
    EXPECT_EQ(runToEnd({u"org.norbek.veltrane:/oauth/planningcenter?state="_s + state + u"&code=C"_s}), 0);
    EXPECT_TRUE(processEventsUntil([&account] { return account.signedIn(); }));
    EXPECT_FALSE(signIn.working());
    EXPECT_EQ(signIn.error(), std::nullopt);
}

TEST_F(ApplicationProcess, EachQuitSignalEndsTheRunningProgramWithStatusZeroAfterSavingTheSettings)
{
    const QString settingsFile = root.filePath(u"config/Veltrane/Veltrane.conf"_s);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QFile::remove(settingsFile);
        QProcess first;
        prepare(first, {});
        first.start();
        ASSERT_TRUE(first.waitForStarted());
        ASSERT_TRUE(
            processEventsUntil([this] { return QFile::exists(InstanceServer::socketPath(instanceFolder())); }, 10s));
        // The running program takes the second start's "show".
        EXPECT_EQ(runToEnd({}), 0);
        EXPECT_EQ(first.state(), QProcess::Running);

        ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), signal), 0);
        ASSERT_TRUE(processEventsUntil([&first] { return first.state() == QProcess::NotRunning; }, 10s));
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0);
        EXPECT_TRUE(QFile::exists(settingsFile));
    }
}

} // namespace
