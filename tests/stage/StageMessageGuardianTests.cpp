// The guardian against stand-in helpers (shell scripts) that record what they were started with
// and what they read, so the tests see launches and the bytes on the pipe.
#include "stage/StageMessageGuardian.h"

#include "stage/message/StageMessageError.h"
#include "tests/support/StubEvents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <system_error>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace veltrane {
namespace {

// Records its pid on a line of "launches", then copies its standard input to "input.<pid>".
constexpr const char *recordingHelper = "#!/bin/sh\n"
                                        "echo $$ >> \"$VELTRANE_TEST_HELPER_DIR/launches\"\n"
                                        "exec cat > \"$VELTRANE_TEST_HELPER_DIR/input.$$\"\n";
// Records its pid and never reads.
constexpr const char *stuckHelper = "#!/bin/sh\n"
                                    "echo $$ >> \"$VELTRANE_TEST_HELPER_DIR/launches\"\n"
                                    "exec sleep 60\n";

class StageMessageGuardianTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("VELTRANE_TEST_HELPER_DIR", QFile::encodeName(dir.path()));
    }

    QString helper(const char *script)
    {
        const QString path = dir.filePath(u"helper.sh"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QList<pid_t> launches() const
    {
        QFile file(dir.filePath(u"launches"_s));
        QList<pid_t> pids;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    pids.append(pid_t(line.toInt()));
        return pids;
    }

    // Waits for the n-th launch to have recorded itself and returns its pid.
    pid_t launch(qsizetype n)
    {
        EXPECT_TRUE(testing::processEventsUntil([&] { return launches().size() >= n; }));
        return launches().size() >= n ? launches().at(n - 1) : 0;
    }

    QList<QByteArray> input(pid_t pid) const
    {
        QFile file(dir.filePath(u"input.%1"_s.arg(pid)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.endsWith('\n'));
        bytes.chop(1);
        return bytes.split('\n');
    }

    // Neither running nor a zombie: exited and reaped.
    static bool exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }
    // Exited and not yet reaped; looked at without reaping it (WNOWAIT).
    static bool isZombie(pid_t pid)
    {
        siginfo_t info {};
        return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    // Gone from the process table: exited and reaped, no zombie left.
    static bool waitUntilGone(pid_t pid)
    {
        return testing::processEventsUntil([pid] { return !exists(pid); });
    }

    QTemporaryDir dir;
};

TEST_F(StageMessageGuardianTest, OneHelperPerSessionAndFinishWritesExactlyOneCleanPulse)
{
    StageMessageGuardian guardian(helper(recordingHelper));
    guardian.finish(); // nothing to finish: no launch, no pulse
    for (int i = 0; i < 11; ++i)
        guardian.send(4031, u"Welcome"_s, u"0:%1"_s.arg(59 - i), i == 10 ? std::optional(u"0:48"_s) : std::nullopt);
    const pid_t first = launch(1);
    guardian.finish();
    ASSERT_TRUE(waitUntilGone(first));
    EXPECT_EQ(launches().size(), 1);

    const QList<QByteArray> lines = input(first);
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines.at(0), R"({"port":4031,"original":"Welcome","owned":"0:59","clean":false})");
    auto last = StageMessagePulse::readLine(lines.at(10));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pending, u"0:48"_s);
    last->clean = true;
    EXPECT_EQ(lines.at(11) + '\n', last->line());

    // The next session has a helper of its own; stop closes its pipe with no final pulse.
    guardian.send(4031, {}, u"1:00"_s, std::nullopt);
    const pid_t second = launch(2);
    EXPECT_NE(second, first);
    guardian.stop();
    ASSERT_TRUE(waitUntilGone(second));
    EXPECT_EQ(input(second), QList<QByteArray> {R"({"port":4031,"original":"","owned":"1:00","clean":false})"});
    EXPECT_FALSE(guardian.isSessionOpen());
}

TEST_F(StageMessageGuardianTest, AHelperThatDiedFailsTheNextHeartbeatUntilTheSessionEnds)
{
    StageMessageGuardian guardian(helper(recordingHelper));
    guardian.send(4031, {}, u"1:00"_s, std::nullopt);
    const pid_t pid = launch(1);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(testing::processEventsUntil([pid] { return isZombie(pid); }));

    for (int i = 0; i < 2; ++i) {
        try {
            guardian.send(4031, {}, u"0:59"_s, std::nullopt);
            ADD_FAILURE() << "a heartbeat to a dead helper succeeded";
        } catch (const StageMessageError &error) {
            EXPECT_EQ(error.code(), StageMessageError::response);
        }
    }
    EXPECT_FALSE(exists(pid)); // reaped on the spot
    guardian.finish(); // no clean pulse to a dead helper, and no failure
    EXPECT_EQ(launches().size(), 1);

    guardian.send(4031, {}, u"0:58"_s, std::nullopt);
    const pid_t next = launch(2);
    guardian.stop();
    EXPECT_TRUE(waitUntilGone(next));
}

TEST_F(StageMessageGuardianTest, AHelperThatStopsReadingFailsTheHeartbeatInsteadOfBlocking)
{
    StageMessageGuardian guardian(helper(stuckHelper));
    const QString text(8000, u'x');
    int sent = 0;
    try {
        for (; sent < 100; ++sent)
            guardian.send(4031, {}, text, std::nullopt);
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EAGAIN);
    }
    EXPECT_LT(sent, 100);
    EXPECT_GT(sent, 0);
    const pid_t pid = launch(1);
    guardian.stop();
    ::kill(pid, SIGKILL); // the stand-in's own end; the guardian never signals
    EXPECT_TRUE(waitUntilGone(pid));
}

TEST_F(StageMessageGuardianTest, ALaunchFailureIsThrownAndNothingIsKept)
{
    StageMessageGuardian guardian(dir.filePath(u"missing/Vigilo"_s));
    EXPECT_THROW(guardian.send(4031, {}, u"1:00"_s, std::nullopt), std::system_error);
    EXPECT_FALSE(guardian.isSessionOpen());
    guardian.stop();
}

TEST(StageMessageGuardian, TheHelperIsFoundBesideTheApplication)
{
    EXPECT_EQ(StageMessageGuardian::defaultHelperPath(), QCoreApplication::applicationDirPath() + u"/Vigilo"_s);
}

} // namespace
} // namespace veltrane
