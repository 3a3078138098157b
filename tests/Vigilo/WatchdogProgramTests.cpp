// The watchdog's logic in process, on a virtual clock, against the fake ProPresenter: the timing
// rules (4 s of silence, skipped lines, one clean-up) without waiting for real time.
#include "Vigilo/WatchdogProgram.h"
#include "stage/message/StageMessagePulse.h"
#include "tests/support/FakeProPresenter.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace veltrane {
namespace {

using testing::FakeProPresenter;
using testing::VirtualClock;

class WatchdogProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isListening());
        ASSERT_EQ(::pipe(fds), 0);
        program = std::make_unique<WatchdogProgram>(fds[0], clock);
        watch.emplace(program->watchPulses());
    }

    void TearDown() override
    {
        closeInput();
        if (watch && !program->isWatchFinished()) {
            // Let a clean-up in flight end; the loop then notices within a period.
            testing::processEventsUntil([this] { return program->isWatchFinished(); });
        }
        clock.advance(WatchdogProgram::watchPeriod);
        if (watch)
            testing::runCoroutine(std::move(*watch));
        program.reset();
        ::close(fds[0]);
    }

    // In pieces the pipe can hold: the reader runs on this same thread.
    void write(const QByteArray &bytes)
    {
        for (qsizetype at = 0; at < bytes.size(); at += 16384) {
            const qsizetype size = std::min<qsizetype>(16384, bytes.size() - at);
            ASSERT_EQ(::write(fds[1], bytes.constData() + at, size_t(size)), size);
            testing::drainEvents();
        }
    }

    StageMessagePulse pulse(QString owned, std::optional<QString> pending = std::nullopt) const
    {
        return StageMessagePulse {.port = fake.port(),
            .original = u"Welcome"_s,
            .owned = std::move(owned),
            .pending = std::move(pending),
            .clean = false};
    }

    void closeInput()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }

    // Waits (in real time) for the clean-up's requests to settle.
    void settle()
    {
        testing::processEventsUntil([this] { return program->isWatchFinished(); });
    }

    int reads() const { return fake.requestCount("GET", "/v1/stage/message"); }
    int writes() const { return fake.requestCount("PUT", "/v1/stage/message"); }

    FakeProPresenter fake;
    VirtualClock clock;
    int fds[2] = {-1, -1};
    std::unique_ptr<WatchdogProgram> program;
    std::optional<QCoro::Task<void>> watch;
};

TEST_F(WatchdogProgramTest, PulsesEvery3Point9SecondsNeverTriggerTheCleanUp)
{
    fake.setMessage(u"5:00"_s);
    for (int i = 0; i < 5; ++i) {
        write(pulse(u"5:00"_s).line());
        clock.advance(3.9s);
    }
    EXPECT_TRUE(fake.requestsBeforeASentinel().isEmpty());
    EXPECT_FALSE(program->isWatchFinished());

    // A gap of 4.3 s runs it, once.
    clock.advance(0.4s);
    settle();
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(fake.message(), u"Veltrane disconnected"_s);
    clock.advance(5s);
    EXPECT_EQ(reads(), 1);
}

TEST_F(WatchdogProgramTest, SkippedLinesDoNotResetTheSilence)
{
    fake.setMessage(u"5:00"_s);
    write(pulse(u"5:00"_s).line());
    clock.advance(3s);

    auto portZero = pulse(u"5:00"_s);
    portZero.port = 0;
    auto port70000 = pulse(u"5:00"_s);
    port70000.port = 70000;
    const auto tooLong = pulse(QString(8193, u'x'));
    write("garbage\n" + portZero.line() + port70000.line() + tooLong.line()
        + R"({"port":1,"original":"","owned":""})"
          "\n"
        + QByteArray(70000, 'x') + "\n");
    // Checks fall every 0.25 s: the one at 4.25 s is the first past 4 s.
    clock.advance(1.0s);
    fake.requestsBeforeASentinel();
    EXPECT_EQ(reads(), 0);
    clock.advance(0.25s);
    settle();
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(fake.message(), u"Veltrane disconnected"_s);
    ASSERT_TRUE(program->latestPulse());
    EXPECT_EQ(program->latestPulse()->owned, u"5:00"_s);
}

TEST_F(WatchdogProgramTest, TheEndOfInputCleansUpAtOnceWithoutWaitingForTheSilence)
{
    fake.setMessage(u"5:00"_s);
    write(pulse(u"4:59"_s).line() + pulse(u"5:00"_s).line());
    closeInput();
    settle();
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(fake.message(), u"Veltrane disconnected"_s);
    // The loop's own silence check finds the clean-up done: still one read.
    clock.advance(5s);
    EXPECT_EQ(reads(), 1);
}

// What the clean-up does with what ProPresenter shows, against the last pulse.
TEST_F(WatchdogProgramTest, TheNoticeReplacesOnlyTheApplicationsText)
{
    struct Case {
        const char *name;
        QString shown;
        QString owned;
        std::optional<QString> pending;
        bool replaced;
    };
    const QList<Case> cases = {
        {"owned", u"5:00"_s, u"5:00"_s, std::nullopt, true},
        {"pending", u"4:59"_s, u"5:00"_s, u"4:59"_s, true},
        {"original being restored", u"Welcome"_s, u"1:00"_s, u"Welcome"_s, true},
        {"canonically equal", u"Caf\u00e9"_s, u"Cafe\u0301"_s, std::nullopt, true},
        {"operator's text", u"Pastor: wrap up"_s, u"5:00"_s, u"4:59"_s, false},
    };
    // One program per case; this fixture's own is ended by a clean pulse.
    write(pulse(u"x"_s).line());
    auto clean = pulse(u"x"_s);
    clean.clean = true;
    write(clean.line());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.setMessage(c.shown);
        const int readsBefore = reads();
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        auto other = std::make_unique<WatchdogProgram>(pipe[0], clock);
        auto task = other->watchPulses();
        const QByteArray line = pulse(c.owned, c.pending).line();
        ASSERT_EQ(::write(pipe[1], line.constData(), size_t(line.size())), line.size());
        ::close(pipe[1]);
        testing::processEventsUntil([&other] { return other->isWatchFinished(); });
        clock.advance(WatchdogProgram::watchPeriod);
        testing::runCoroutine(std::move(task));
        other.reset();
        ::close(pipe[0]);
        EXPECT_EQ(reads(), readsBefore + 1);
        EXPECT_EQ(fake.message(), c.replaced ? u"Veltrane disconnected"_s : c.shown);
    }
    EXPECT_EQ(writes(), 4);
}

TEST_F(WatchdogProgramTest, WithoutAnyValidPulseProPresenterIsNeverContacted)
{
    // The silence is counted from the loop's first check, at 0.25 s.
    write("not a pulse\n");
    clock.advance(4.25s);
    EXPECT_FALSE(program->isWatchFinished());
    clock.advance(0.25s);
    EXPECT_TRUE(program->isWatchFinished());
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(WatchdogProgramTest, ACleanPulseEndsTheWatchWithinAPeriodWithoutContact)
{
    auto clean = pulse(u"5:00"_s);
    clean.clean = true;
    write(pulse(u"5:00"_s).line() + clean.line());
    EXPECT_TRUE(program->isWatchFinished());
    closeInput();
    clock.advance(WatchdogProgram::watchPeriod);
    testing::runCoroutine(std::move(*watch));
    watch.reset();
    EXPECT_TRUE(fake.requests().isEmpty());
}

} // namespace
} // namespace veltrane
