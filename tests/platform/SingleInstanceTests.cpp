/*
 * Checks how a second start finds the running instance and hands it a single line over a local
 * socket, either "show" or a callback URL. The plain tests cover reading and writing that line and
 * choosing the private folder. The fixture tests run a server inside this process and reach it
 * through raw sockets, a forked child or a separate helper program. Server and test share one
 * thread and one virtual clock, so a peer is served only while events are processed, and time
 * limits pass only as the clock moves.
 */
#include "platform/InstanceFolder.h"
#include "platform/InstanceMessage.h"
#include "platform/InstanceServer.h"
#include "platform/SingleInstance.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray callbackURL = "org.norbek.veltrane://oauth/callback?code=abc&state=1";

// The fixed prefix is 26 bytes, so a length of 8192 gives 8166 letters of padding. The length must
// be at least 26.
QByteArray urlOfLength(qsizetype length)
{
    QByteArray url = "org.norbek.veltrane://c?x=";
    return url + QByteArray(length - url.size(), 'a');
}

// lstat reports on a link itself instead of what it points to. If the path is missing the test is
// marked failed but goes on, and the zeroed struct makes the result 0.
mode_t modeOf(const QString &path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode;
}

// A raw client socket connected to the instance in `folder`, or -1.
int connectTo(const QString &folder)
{
    const QByteArray path = QFile::encodeName(InstanceServer::socketPath(folder));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The copy leaves out the terminating null, which the zeroed struct supplies, so the path must
    // be shorter than sun_path.
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and closes it.
    return fd;
}

// The server's end closed: the peer reads end of file.
bool isHungUp(int fd)
{
    pollfd watch {fd, POLLIN, 0};
    char byte = 0;
    // The zero timeout makes this a snapshot, so callers repeat it while processing events.
    // Peeking leaves pending data in place, and data that is waiting counts as still connected, as
    // does an error from recv.
    return ::poll(&watch, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

// Sends a line one byte over the limit on a new connection; whether the server then hung up.
bool sendOverLongLine(const QString &folder)
{
    const int fd = connectTo(folder);
    if (fd < 0)
        return false;
    // With a limit of 8192 this sends 8194 bytes: a URL of 8193 and the newline. MSG_NOSIGNAL
    // matters because the server may hang up early, and SIGPIPE would end the whole test program.
    const QByteArray tooLong = urlOfLength(maximumCallbackURLLength + 1) + '\n';
    ::send(fd, tooLong.constData(), tooLong.size(), MSG_NOSIGNAL);
    // The server runs on this thread, so it can only read the line and hang up while events are
    // processed here.
    const bool hungUp = processEventsUntil([fd] { return isHungUp(fd); });
    ::close(fd);
    return hungUp;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        folder = m_root.filePath(QStringLiteral("veltrane"));
        ASSERT_TRUE(QDir().mkdir(folder));
        // The mode that mkdir gives depends on the umask, so the private mode is set explicitly.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }

    // Listens in `folder` and records what arrives.
    void listen()
    {
        server.emplace(clock);
        // A failed assertion returns from this helper only, so the calling test would carry on
        // without its signal connections.
        ASSERT_EQ(server->listen(folder), InstanceServer::ListenResult::listening);
        // The server is also the context object, so both connections end with it when a test
        // resets it.
        QObject::connect(&*server, &InstanceServer::showRequested, &*server, [this] { ++shows; });
        QObject::connect(
            &*server, &InstanceServer::callbackURLReceived, &*server, [this](const QString &url) { urls.append(url); });
    }

    // Holds the instance lock as a first instance does before it listens; the lock's descriptor.
    int holdLock() const
    {
        // The lock belongs to this open file and goes when the caller closes the descriptor.
        // O_CLOEXEC keeps a started program from inheriting it and holding the lock longer.
        const int lock = ::open(QFile::encodeName(folder + QStringLiteral("/instance.lock")).constData(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB makes a lock that is already held fail at once instead of blocking the test.
        EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        return lock;
    }

    // Runs a second start with `arguments` to the end; its exit status.
    int runSecondStart(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral(VELTRANE_FORWARD_TO_INSTANCE_PATH), QStringList {folder} + arguments);
        // The child talks to the server in this process, so events must keep running while it
        // works. A blocking wait for the process would leave its message unserved.
        processEventsUntil([&process] { return process.state() == QProcess::NotRunning; }, 10s);
        // A crash gives -1, which cannot be confused with an exit code.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Members are destroyed in reverse order, so the server goes before the clock it uses, and the
    // folder is removed last.
    QTemporaryDir m_root;
    QString folder;
    VirtualClock clock;
    std::optional<InstanceServer> server;
    int shows = 0;
    QStringList urls;
};

} // namespace

// "show" must match exactly, with neither a trailing space nor other case. The URL scheme matches
// in any case, is kept as written, and must end at the colon, so "veltranex" fails. Spaces,
// control characters and bytes outside ASCII are refused, and the length limit is inclusive: 8192
// bytes pass and 8193 do not.
TEST(InstanceMessage, ReadsOnlyTheTwoKindsOfLine)
{
    using Kind = InstanceMessage::Kind;
    const struct {
        QByteArray line;
        std::optional<InstanceMessage> expected;
    } cases[] = {
        {"show", InstanceMessage {}},
        {callbackURL, InstanceMessage {Kind::callbackURL, QString::fromLatin1(callbackURL)}},
        {"ORG.Norbek.Veltrane:callback",
            InstanceMessage {Kind::callbackURL, QStringLiteral("ORG.Norbek.Veltrane:callback")}},
        {urlOfLength(maximumCallbackURLLength),
            InstanceMessage {Kind::callbackURL, QString::fromLatin1(urlOfLength(8192))}},
        {urlOfLength(maximumCallbackURLLength + 1), std::nullopt},
        {"", std::nullopt},
        {"show ", std::nullopt},
        {"SHOW", std::nullopt},
        {"https://example.com/", std::nullopt},
        {"org.norbek.veltranex://c", std::nullopt},
        {"org.norbek.veltrane://c d", std::nullopt},
        {"org.norbek.veltrane://c\rshow", std::nullopt},
        {"org.norbek.veltrane://caf\xc3\xa9", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readInstanceMessage(c.line), c.expected) << c.line.left(60).toStdString();
}

// Arguments are searched in order and the first usable URL wins, so the option before it is passed
// over and a second URL is dropped. A URL that is too long or holds a newline falls back to
// "show", because a newline would split the message into two lines.
TEST(InstanceMessage, ASecondStartSendsItsFirstCallbackURLOrShow)
{
    const QString url = QString::fromLatin1(callbackURL);
    const struct {
        QStringList arguments;
        QByteArray line;
    } cases[] = {
        {{}, "show"},
        {{QStringLiteral("--new-window"), url}, callbackURL},
        {{url, QStringLiteral("org.norbek.veltrane://second")}, callbackURL},
        {{QStringLiteral("https://example.com/")}, "show"},
        {{QString::fromLatin1(urlOfLength(maximumCallbackURLLength + 1))}, "show"},
        {{QStringLiteral("org.norbek.veltrane://a\nb")}, "show"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(instanceMessageLine(c.arguments), c.line) << c.arguments.join(u' ').left(60).toStdString();
}

TEST(InstanceFolder, IsAPrivateFolderOfThisUser)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkdir(runtime) && QDir().mkdir(tmp));
    const QString inRuntime = runtime + QStringLiteral("/veltrane");
    // The temporary folder may be shared between users, so the name carries the user id.
    const QString inTmp = tmp + QStringLiteral("/veltrane-%1").arg(::geteuid());

    // Made 0700 where it is missing.
    EXPECT_EQ(instanceFolder(runtime, tmp), inRuntime);
    // The mask drops the file type but keeps the special bits, so a stray setgid or sticky bit
    // would fail too.
    EXPECT_EQ(modeOf(inRuntime) & 07777, 0700u);
    EXPECT_EQ(instanceFolder(QString(), tmp), inTmp);
    EXPECT_EQ(modeOf(inTmp) & 07777, 0700u);
    // A relative runtime path is treated like a missing one.
    EXPECT_EQ(instanceFolder(QStringLiteral("relative"), tmp), inTmp);

    // A folder others may enter, or a link, is not used.
    ASSERT_EQ(::chmod(QFile::encodeName(inRuntime).constData(), 0755), 0);
    EXPECT_EQ(instanceFolder(runtime, tmp), inTmp);
    ASSERT_TRUE(QDir(inTmp).removeRecursively());
    // The link leads to a private folder of this same user, so only the check for a link can rule
    // it out.
    ASSERT_TRUE(QFile::link(root.path(), inTmp));
    // With no runtime folder given, nothing comes after the temporary one, and the result is
    // empty.
    EXPECT_EQ(instanceFolder(QString(), tmp), std::nullopt);
    ASSERT_TRUE(QFile::remove(inTmp));

    // Nor one that belongs to someone else (only root can make that here).
    ASSERT_TRUE(QDir().mkdir(inTmp));
    ASSERT_EQ(::chmod(QFile::encodeName(inTmp).constData(), 0700), 0);
    // Changing the owner needs privileges, so an ordinary run skips here, after the checks above
    // have already counted.
    if (::chown(QFile::encodeName(inTmp).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here";
    EXPECT_EQ(instanceFolder(QString(), tmp), std::nullopt);
}

TEST_F(SingleInstanceTest, ASecondStartForwardsShowAndACallbackURLAndExitsZero)
{
    listen();
    EXPECT_EQ(runSecondStart({}), 0);
    EXPECT_TRUE(processEventsUntil([this] { return shows == 1; }));

    EXPECT_EQ(runSecondStart({QStringLiteral("--unknown"), QString::fromLatin1(callbackURL)}), 0);
    EXPECT_TRUE(processEventsUntil([this] { return urls.size() == 1; }));
    EXPECT_EQ(urls, QStringList {QString::fromLatin1(callbackURL)});
    // Still one from the first start: a forwarded URL does not also count as a show request.
    EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstanceTest, TheSocketAndItsFolderAreUserOnly)
{
    listen();
    const mode_t socketMode = modeOf(InstanceServer::socketPath(folder));
    EXPECT_TRUE(S_ISSOCK(socketMode));
    // Only the group and other bits are tested, and the owner's bits are left open.
    EXPECT_EQ(socketMode & 0077, 0u);
    EXPECT_EQ(modeOf(folder) & 0077, 0u);
}

TEST_F(SingleInstanceTest, AnOverLongLineIsRefusedAndTheServerGoesOn)
{
    listen();
    EXPECT_TRUE(sendOverLongLine(folder));

    // The longest URL that is allowed still comes through.
    ASSERT_TRUE(sendToInstance(folder, urlOfLength(maximumCallbackURLLength)));
    EXPECT_TRUE(processEventsUntil([this] { return !urls.isEmpty(); }));
    EXPECT_EQ(urls, QStringList {QString::fromLatin1(urlOfLength(maximumCallbackURLLength))});
}

TEST_F(SingleInstanceTest, APeerThatSaysNothingIsDroppedAfterTheTimeLimit)
{
    listen();
    const int fd = connectTo(folder);
    ASSERT_GE(fd, 0);
    // Lets the server accept the connection and start its limit before the clock moves. Otherwise
    // the time advanced below would not count against this peer.
    drainEvents();
    clock.advance(InstanceServer::peerTimeLimit - Duration(0.5));
    drainEvents();
    EXPECT_FALSE(isHungUp(fd));
    // The two steps add up to exactly the limit: still connected 0.5 before it, dropped on
    // reaching it.
    clock.advance(Duration(0.5));
    EXPECT_TRUE(processEventsUntil([fd] { return isHungUp(fd); }));
    ::close(fd);
}

TEST_F(SingleInstanceTest, APeersTimeLimitEndsWithItsConnectionWhetherServedOrRefused)
{
    // A wait left for the limit outlives the connection, and at quit nothing would end it.
    listen();
    ASSERT_TRUE(sendToInstance(folder, callbackURL));
    EXPECT_TRUE(processEventsUntil([this] { return urls.size() == 1; }));
    // The signal can arrive before the connection has finished closing, so the remaining events
    // run before sleepers are counted.
    drainEvents();
    EXPECT_EQ(clock.pendingSleepers(), 0) << "served";

    EXPECT_TRUE(sendOverLongLine(folder));
    drainEvents();
    EXPECT_EQ(clock.pendingSleepers(), 0) << "refused";
}

TEST_F(SingleInstanceTest, TheLockLetsOnlyOneInstanceListen)
{
    listen();
    InstanceServer second(clock);
    // The lock also holds between two servers in one process, so no second program is needed here.
    EXPECT_EQ(second.listen(folder), InstanceServer::ListenResult::taken);

    // The lock goes with the instance, and so does its socket.
    server.reset();
    EXPECT_FALSE(QFile::exists(InstanceServer::socketPath(folder)));
    InstanceServer third(clock);
    EXPECT_EQ(third.listen(folder), InstanceServer::ListenResult::listening);
}

TEST_F(SingleInstanceTest, AHolderOfTheLockThatDoesNotListenLeavesNoInstance)
{
    const int lock = holdLock();
    // With no patience the held lock is not waited for, and the result is neither first nor
    // forwarded.
    const auto start = startSingleInstance(folder, "show", clock, 0ms);
    EXPECT_EQ(start.role, SingleInstanceStart::Role::unavailable);
    EXPECT_EQ(start.server, nullptr);
    ::close(lock);

    EXPECT_EQ(startSingleInstance(folder, "show", clock, 0ms).role, SingleInstanceStart::Role::first);
}

TEST_F(SingleInstanceTest, AHolderOfTheLockIsTriedAgainForThePatienceOnTheClock)
{
    // One that never listens is given up once the patience has passed on the clock, no sooner.
    const int lock = holdLock();
    const Duration started = clock.continuousTime();
    EXPECT_EQ(startSingleInstance(folder, "show", clock, 5s).role, SingleInstanceStart::Role::unavailable);
    EXPECT_GE(clock.continuousTime() - started, 5s);
    // Together the bounds allow less than 0.1 s of overshoot past the patience.
    EXPECT_LT(clock.continuousTime() - started, 5.1s);

    // One that starts listening a second later takes the message.
    auto listening = startCoroutine([](auto *test, int held) -> QCoro::Task<void> {
        // The test and descriptor are passed as parameters, which are copied into the coroutine's
        // frame. Captures would live in the temporary lambda, which is gone by the time the sleep
        // ends.
        co_await test->clock.sleep(1s);
        ::close(held);
        // The lock has to be closed first, or this would find it taken.
        test->listen();
    }(this, lock));
    const Duration waiting = clock.continuousTime();
    const auto start = startSingleInstance(folder, callbackURL, clock, 5s);
    EXPECT_EQ(start.role, SingleInstanceStart::Role::forwarded);
    EXPECT_EQ(start.server, nullptr);
    // No events are processed between the call and this check, so the listener must have started
    // while the call was waiting.
    EXPECT_TRUE(listening->done);
    // The listener appears after 1 s, so the next try must follow within 0.1 s instead of using up
    // the 5 s.
    EXPECT_LT(clock.continuousTime() - waiting, 1.1s);
    EXPECT_TRUE(processEventsUntil([this] { return urls.size() == 1; }));
    EXPECT_EQ(urls, QStringList {QString::fromLatin1(callbackURL)});
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadInstanceIsReplaced)
{
    // A bound socket whose owner is gone leaves its file behind.
    const QByteArray path = QFile::encodeName(InstanceServer::socketPath(folder));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(stale);
    // Confirms that the stale file is really there, since without it the rest would prove nothing
    // about replacing one.
    ASSERT_TRUE(QFile::exists(InstanceServer::socketPath(folder)));

    listen();
    EXPECT_EQ(runSecondStart({}), 0);
    EXPECT_TRUE(processEventsUntil([this] { return shows == 1; }));
}

TEST_F(SingleInstanceTest, AnotherUsersPeerIsNotHeard)
{
    listen();
    // Open the way for the other user, so only the peer check stands between.
    ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(InstanceServer::socketPath(folder)).constData(), 0777);
    const QByteArray path = QFile::encodeName(InstanceServer::socketPath(folder));
    const pid_t child = ::fork();
    if (child == 0) {
        // The group changes first, because after giving up the user id the process may no longer
        // change it. The child leaves through _exit throughout, so it never runs the parent's
        // cleanup, which would remove the shared test folder.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ::_exit(4);
        const bool sent = ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5;
        ::_exit(sent ? 0 : 5);
    }
    int status = 0;
    // Blocking is fine here: the kernel queues the connection and its five bytes, so the child can
    // finish before the server has accepted it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "cannot act as another user here";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Our own line comes after the other user's; only ours is heard.
    ASSERT_TRUE(sendToInstance(folder, "show"));
    EXPECT_TRUE(processEventsUntil([this] { return shows >= 1; }));
    // Both peers send the same line, so only the count tells them apart. The extra time lets a
    // wrongly accepted second one show up.
    processEventsFor(50ms);
    EXPECT_EQ(shows, 1);
}
