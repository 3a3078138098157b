// The built program: a second start hands its message to the running instance and ends, and
// every quit signal ends the first instance with status 0 after the settings were saved. The
// launch test runs the program as the install step lays it out. Only the overlay preview's
// module links QtWebEngine: neither the program nor any library it loads at start does.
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
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

    void prepare(QProcess &process, const QStringList &arguments,
        const QString &program = QStringLiteral(VELTRANE_APP_PATH)) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, root.filePath(u"home"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeFolder);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        process.setProcessEnvironment(environment);
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }

    // Runs a start of the program to its end; its exit status, or -1 when it did not end.
    int runToEnd(const QStringList &arguments, const QString &program = QStringLiteral(VELTRANE_APP_PATH)) const
    {
        QProcess process;
        prepare(process, arguments, program);
        process.start();
        processEventsUntil([&process] { return process.state() == QProcess::NotRunning; }, 10s);
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            ? process.exitCode()
            : -1;
    }

    QString instanceFolder() const { return runtimeFolder + u"/veltrane"_s; }

    // What `ldd` lists for a file: every shared library it loads, its own and theirs.
    static QByteArray sharedLibraries(const QString &file)
    {
        QProcess ldd;
        ldd.start(u"ldd"_s, {file});
        EXPECT_TRUE(ldd.waitForFinished(30'000));
        return ldd.readAllStandardOutput();
    }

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

// The sockets of process `pid` that wait for peers: "tcp:<port>" and "udp:<port>" for every
// listening TCP or bound UDP socket (IPv4 or IPv6), "unix:<path>" for every listening local one.
QSet<QString> listeners(qint64 pid)
{
    QSet<QString> inodes;
    // Each descriptor of a socket reads "socket:[inode]".
    for (const QString &fd : QDir(u"/proc/%1/fd"_s.arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[128] = {};
        const QByteArray path = QFile::encodeName(u"/proc/%1/fd/"_s.arg(pid) + fd);
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        const QString link = QString::fromLatin1(buffer, length > 0 ? length : 0);
        if (link.startsWith(u"socket:["_s))
            inodes.insert(link.mid(8).chopped(1));
    }

    QSet<QString> found;
    const auto table = [](const QString &file) {
        QFile f(file);
        QList<QStringList> rows;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n').mid(1))
                if (!line.trimmed().isEmpty())
                    rows.append(QString::fromLatin1(line).split(u' ', Qt::SkipEmptyParts));
        return rows;
    };
    for (const QString &kind : {u"tcp"_s, u"udp"_s})
        for (const QString &file : {kind, kind + u'6'})
            for (const QStringList &row : table(u"/proc/net/"_s + file)) {
                // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
                if (row.size() < 10 || !inodes.contains(row[9]))
                    continue;
                const bool listening = kind == u"tcp"_s ? row[3] == u"0A"_s : true;
                if (listening)
                    found.insert(kind + u':' + QString::number(row[1].section(u':', 1).toUInt(nullptr, 16)));
            }
    // Num RefCount Protocol Flags Type St Inode Path; flag 0x10000 marks a listening socket.
    for (const QStringList &row : table(u"/proc/net/unix"_s))
        if (row.size() >= 7 && inodes.contains(row[6]) && (row[3].toUInt(nullptr, 16) & 0x10000))
            found.insert(u"unix:"_s + (row.size() > 7 ? row[7] : u"(unnamed)"_s));
    return found;
}

// The processes whose parent is `pid`.
QList<qint64> children(qint64 pid)
{
    QList<qint64> result;
    for (const QString &task : QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(u"/proc/%1/task/%2/children"_s.arg(pid).arg(task));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &child : file.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    result.append(child.trimmed().toLongLong());
    }
    return result;
}

TEST_F(ApplicationProcess, OnlyThePreviewModuleLinksWebEngine)
{
    const QByteArray program = sharedLibraries(QStringLiteral(VELTRANE_APP_PATH));
    ASSERT_TRUE(program.contains("libQt6Widgets.so")) << program.toStdString();
    EXPECT_FALSE(program.contains("WebEngine")) << program.toStdString();
    const QString modulePath = QStringLiteral(VELTRANE_OVERLAY_PREVIEW_MODULE_PATH);
    const QByteArray module = sharedLibraries(modulePath);
    EXPECT_TRUE(module.contains("libQt6WebEngineCore.so")) << modulePath.toStdString() << ": " << module.toStdString();
    EXPECT_FALSE(module.contains("not found")) << module.toStdString();
}

TEST_F(ApplicationProcess, TheInstalledProgramStartsServesNothingUnexpectedAndEndsCleanly)
{
    // As the set-up command installs it: the executable with Vigilo beside it, and the preview's
    // module where the program looks for it.
    const QString prefix = root.filePath(u"prefix"_s);
    QProcess install;
    install.setProcessChannelMode(QProcess::ForwardedChannels);
    install.start(QStringLiteral(VELTRANE_CMAKE_COMMAND),
        {u"--install"_s, QStringLiteral(VELTRANE_BUILD_DIR), u"--prefix"_s, prefix});
    ASSERT_TRUE(install.waitForFinished(60'000));
    ASSERT_EQ(install.exitCode(), 0);
    const QString program = prefix + u"/bin/veltrane"_s;
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    ASSERT_TRUE(QFileInfo(prefix + u"/bin/Vigilo"_s).isExecutable());
    ASSERT_TRUE(QFileInfo::exists(prefix + u"/"_s + QStringLiteral(VELTRANE_OVERLAY_PREVIEW_INSTALLED)));

    QProcess first;
    prepare(first, {}, program);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    const qint64 pid = first.processId();
    const QString socket = InstanceServer::socketPath(instanceFolder());
    const QString settingsFile = root.filePath(u"config/Veltrane/Veltrane.conf"_s);
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(socket) && QFile::exists(settingsFile); }, 10s));
    processEventsUntil([] { return false; }, 3s);
    ASSERT_EQ(first.state(), QProcess::Running) << "still running after a few seconds";
    // No designer shows a preview: Chromium is not in the process.
    QFile maps(u"/proc/%1/maps"_s.arg(pid));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("WebEngine"));

    QFile settings(settingsFile);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QString key = QJsonDocument::fromJson(settings.readAll())
                            .object()
                            .value(u"mac.stage.overlayAccessKey"_s)
                            .toObject()
                            .value(u"string"_s)
                            .toString();
    EXPECT_FALSE(key.isEmpty());
    EXPECT_EQ(key, key.toUpper());

    // What may wait for peers with the settings of a fresh start. The overlay (58143) and the
    // sharing server (48920) join this table for the settings that open them.
    QStringList expectedListeners {u"unix:instance"_s};
    QStringList found;
    for (const QString &listener : listeners(pid))
        // Qt binds the user-only socket in a private folder beside its name and moves it there.
        found.append(listener.startsWith(u"unix:"_s + instanceFolder() + u'/') ? u"unix:instance"_s : listener);
    expectedListeners.sort();
    found.sort();
    EXPECT_EQ(found.join(u", "_s).toStdString(), expectedListeners.join(u", "_s).toStdString());
    struct stat socketStat { };
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &socketStat), 0);
    EXPECT_EQ(socketStat.st_mode & 0077, 0u) << "user-only";
    struct stat folderStat { };
    ASSERT_EQ(::stat(QFile::encodeName(instanceFolder()).constData(), &folderStat), 0);
    EXPECT_EQ(folderStat.st_mode & 0077, 0u) << "user-only";

    QElapsedTimer second;
    second.start();
    EXPECT_EQ(runToEnd({}, program), 0);
    EXPECT_LT(second.elapsed(), 5000) << "a second start ends at once";
    EXPECT_EQ(first.state(), QProcess::Running);

    const QList<qint64> started = children(pid);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    ASSERT_TRUE(processEventsUntil([&first] { return first.state() == QProcess::NotRunning; }, 5s));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    for (const qint64 child : started)
        EXPECT_FALSE(QFileInfo::exists(u"/proc/%1"_s.arg(child))) << "child " << child << " left running";
    EXPECT_FALSE(QFile::exists(socket)) << "socket removed";
    settings.close();
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(settings.readAll()).object();
    EXPECT_TRUE(saved.contains(u"veltrane.library.v1"_s)) << "library saved";
}

} // namespace
