// The built Vigilo executable as the application runs it: a child process with the heartbeat
// on its standard input, against the fake ProPresenter on 127.0.0.1. Every case but one ends by
// a clean pulse or the end of input, so none waits out the silence but that one.
#include "stage/message/StageMessagePulse.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FakeProPresenter.h"
#include "tests/support/StubEvents.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace veltrane {
namespace {

using testing::FakeProPresenter;

class VigiloProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isListening());
        vigilo.setProgram(QString::fromUtf8(VELTRANE_VIGILO_PATH));
        vigilo.setProcessChannelMode(QProcess::MergedChannels);
        vigilo.start();
        ASSERT_TRUE(vigilo.waitForStarted(5000));
        started.start();
    }

    void TearDown() override
    {
        if (vigilo.state() != QProcess::NotRunning) {
            vigilo.kill();
            vigilo.waitForFinished(5000);
        }
    }

    StageMessagePulse pulse(QString owned, qint64 port = 0) const
    {
        return StageMessagePulse {.port = port ? port : fake.port(),
            .original = u""_s,
            .owned = std::move(owned),
            .pending = std::nullopt,
            .clean = false};
    }

    // Waits for the exit (a guard, not a delay) and checks that it was quiet and successful.
    void expectQuietExit(std::chrono::milliseconds limit)
    {
        ASSERT_TRUE(testing::processEventsUntil([this] { return vigilo.state() == QProcess::NotRunning; }, limit))
            << "still running after " << limit.count() << " ms";
        EXPECT_EQ(vigilo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vigilo.exitCode(), 0);
        EXPECT_TRUE(vigilo.readAll().isEmpty());
    }

    FakeProPresenter fake;
    QProcess vigilo;
    QElapsedTimer started;
};

TEST_F(VigiloProcessTest, ACleanFirstPulseEndsItQuicklyWithoutARequest)
{
    auto clean = pulse(u"5:00"_s);
    clean.clean = true;
    vigilo.write(clean.line());
    // A quarter second for the loop to notice, plus the process's own start and exit.
    expectQuietExit(1500ms);
    EXPECT_LT(started.elapsed(), 1500);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(VigiloProcessTest, ClosingThePipeReplacesItsOwnTextAtOnce)
{
    fake.setMessage(u"4:59"_s);
    vigilo.write(pulse(u"5:00"_s).line() + pulse(u"4:59"_s).line());
    vigilo.closeWriteChannel();
    expectQuietExit(3s);
    EXPECT_LT(started.elapsed(), 3000); // not after the 4 s of silence
    EXPECT_EQ(fake.requestCount("GET", "/v1/stage/message"), 1);
    EXPECT_EQ(fake.message(), u"Veltrane disconnected"_s);
}

TEST_F(VigiloProcessTest, TheOperatorsOwnTextIsNeverTouched)
{
    fake.setMessage(u"Pastor: wrap up"_s);
    vigilo.write(pulse(u"5:00"_s).line());
    vigilo.closeWriteChannel();
    expectQuietExit(3s);
    EXPECT_EQ(fake.requestCount("GET", "/v1/stage/message"), 1);
    EXPECT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.message(), u"Pastor: wrap up"_s);
}

TEST_F(VigiloProcessTest, ProPresenterNotListeningStillEndsWithStatusZero)
{
    const quint16 port = testing::closedPort();
    ASSERT_NE(port, 0);
    vigilo.write(pulse(u"5:00"_s, port).line());
    vigilo.closeWriteChannel();
    expectQuietExit(3s);
}

// The one case on real time: the pipe stays open and the pulses stop.
TEST_F(VigiloProcessTest, SilenceWithThePipeOpenRunsTheCleanUp)
{
    fake.setMessage(u"5:00"_s);
    vigilo.write(pulse(u"5:00"_s).line());
    ASSERT_TRUE(testing::processEventsUntil([this] { return !fake.requests().isEmpty(); }, 8s));
    EXPECT_GT(started.elapsed(), 4000);
    expectQuietExit(3s);
    EXPECT_EQ(fake.message(), u"Veltrane disconnected"_s);
    EXPECT_EQ(vigilo.state(), QProcess::NotRunning);
}

} // namespace
} // namespace veltrane
