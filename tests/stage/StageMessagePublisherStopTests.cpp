/*
 * Runs stop() against a fake transport and a virtual clock and compares the exact requests, pulses
 * and states that follow. The expected path is to read the stage, put the operator's message back
 * if the publisher's own text is still there, and read again until the restore shows. The other
 * tests interrupt that path with a changed message, a write in progress, a start still running,
 * nothing to stop, or the destruction of the publisher. Tests take a bookmark of the call count
 * after starting, so that the requests compared are those of stop alone.
 */
#include "tests/stage/PublisherHarness.h"

#include "platform/HTTPError.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

TEST(StageMessagePublisherStopTests, StopPutsTheOperatorsMessageBackOrClearsAnEmptyOne)
{
    // The first read checks that the stage still shows the publisher's text, and the last one
    // confirms the restore. An empty original is restored by clearing, not by writing an empty
    // text.
    const std::vector<std::pair<QString, QStringList>> cases {
        {welcome, {u"read"_s, u"write Welcome"_s, u"read"_s}},
        {QString(), {u"read"_s, u"clear"_s, u"read"_s}},
    };
    for (const auto &[original, calls] : cases) {
        SCOPED_TRACE(original.toStdString());
        PublisherHarness h;
        h.transport->setMessage(original);
        ASSERT_NO_FATAL_FAILURE(h.startSending());
        const qsizetype before = h.callCount();

        ASSERT_NO_FATAL_FAILURE(h.stopSending());

        EXPECT_EQ(h.callsSince(before), calls);
        EXPECT_EQ(h.transport->message(), original);
        // A pulse carries the operator's message, the text on stage and the text about to be
        // written. Here the last two are 5:00 and the original that replaces it.
        EXPECT_EQ(h.pulses.last(), (Pulse {original, u"5:00"_s, original}));
        EXPECT_EQ(h.publisher->state(), State::stopped);
        EXPECT_EQ(h.publisher->status(), u"Sending stopped"_s);
        EXPECT_EQ(h.publisher->presentedTimerID(), std::nullopt);
        EXPECT_EQ(h.publisher->lastSent(), u"5:00"_s) << "never cleared";

        // Two seconds would hold four ticks, so a loop that was still alive would add reads to the
        // list.
        h.clock.advance(Duration(2));
        EXPECT_EQ(h.callsSince(before), calls) << "the send loop has ended";
    }
}

TEST(StageMessagePublisherStopTests, StopConfirmsTheRestoreByReadingItBack)
{
    struct Case {
        const char *name;
        int lag;
        State state;
        QString status;
        // Counts the read-backs after the restore was written, without the read that precedes it.
        int reads;
        // Seconds from the call of stop to its final state. With a lag of 2 the reads come at 0,
        // 0.05 and 0.1 s. When the text never shows, the twelfth read is at 0.55 s and the failure
        // follows one more 50 ms pause, at 0.6 s.
        double endsAfter;
    };
    const std::vector<Case> cases {
        {"shown on the third read", 2, State::stopped, u"Sending stopped"_s, 3, 0.1},
        {"never shown", FakeStageMessageTransport::forever, State::failed,
            u"ProPresenter did not confirm the Stage Message. Sending stopped."_s, 12, 0.6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PublisherHarness h;
        h.transport->setMessage(welcome);
        ASSERT_NO_FATAL_FAILURE(h.startSending());
        // Set after sending has begun, so 5:00 is confirmed at once and the lag affects the
        // restore alone.
        h.transport->setWriteLag(c.lag);
        const qsizetype before = h.callCount();
        const double stopAt = h.clock.continuousTime().count();

        const auto stopped = h.launchStop();
        // One second covers the longer case of 0.6 s, so both rows are finished here.
        h.clock.advance(Duration(1));

        ASSERT_TRUE(*stopped);
        EXPECT_EQ(h.publisher->state(), c.state);
        EXPECT_EQ(h.publisher->status(), c.status);
        // The extra one is the read before the restore, which checks that the stage still holds
        // the publisher's text.
        EXPECT_EQ(h.callsSince(before).count(u"read"_s), 1 + c.reads);
        EXPECT_NEAR(h.stateTimes.last().second - stopAt, c.endsAfter, 1e-9);
    }
}

TEST(StageMessagePublisherStopTests, StopLeavesAMessageChangedByTheOperator)
{
    PublisherHarness h;
    h.transport->setMessage(welcome);
    ASSERT_NO_FATAL_FAILURE(h.startSending());
    h.transport->setMessage(u"Doors open"_s);
    const qsizetype before = h.callCount();
    const qsizetype pulses = h.pulses.size();

    ASSERT_NO_FATAL_FAILURE(h.stopSending());

    // The one read finds a text that is not the publisher's, so stop neither writes nor sends a
    // pulse, and reports failed instead of stopped.
    EXPECT_EQ(h.callsSince(before), QStringList {u"read"_s});
    EXPECT_EQ(h.pulses.size(), pulses);
    EXPECT_EQ(h.transport->message(), u"Doors open"_s);
    EXPECT_EQ(h.publisher->state(), State::failed);
    EXPECT_EQ(h.publisher->status(), u"Stage Message was changed in ProPresenter. Sending stopped."_s);
}

TEST(StageMessagePublisherStopTests, StopDuringAPendingWriteRestoresWithoutFailing)
{
    // A cut-off request may end with Cancelled or with its own transport error.
    const std::vector<std::pair<const char *, std::exception_ptr>> cases {
        {"cancelled", nullptr},
        {"transport error", std::make_exception_ptr(HTTPError(HTTPError::other, "Operation canceled"))},
    };
    for (const auto &[name, cancelError] : cases) {
        SCOPED_TRACE(name);
        PublisherHarness h;
        h.transport->setMessage(welcome);
        ASSERT_NO_FATAL_FAILURE(h.startSending());
        // The tick at 0.5 s reads without writing. It has to pass first, so that the held write is
        // that of 4:59 at 1 s.
        h.tick();
        // The write of 4:59 reaches ProPresenter, its answer does not come back.
        h.transport->holdNext(Operation::writeMessage, cancelError);
        h.tick();
        ASSERT_TRUE(h.transport->isHolding());
        ASSERT_EQ(h.transport->message(), u"4:59"_s);
        const qsizetype before = h.callCount();

        ASSERT_NO_FATAL_FAILURE(h.stopSending());

        // Stop has ended the held call itself; the test never releases it.
        EXPECT_TRUE(h.transport->heldCallEnded());
        // The read finds 4:59, whose write was never answered. Stop must still take it for the
        // publisher's own text, or it would leave the stage as if the operator had typed it.
        EXPECT_EQ(h.callsSince(before), (QStringList {u"read"_s, u"write Welcome"_s, u"read"_s}));
        EXPECT_EQ(h.pulses.last(), (Pulse {welcome, u"4:59"_s, welcome}));
        EXPECT_EQ(h.transport->message(), welcome);
        EXPECT_EQ(h.publisher->state(), State::stopped);
        // Whichever way the cut-off request ends, its error belongs to the stop and must not be
        // announced as a failure of sending.
        EXPECT_FALSE(h.states.contains(State::failed));
    }
}

TEST(StageMessagePublisherStopTests, StopWaitsForARunningStart)
{
    struct Case {
        const char *name;
        std::exception_ptr checkError;
        QStringList calls;
        QList<State> states;
    };
    // In the first row start makes the first five calls and stop the last three. In the second the
    // version check fails, so no message was remembered or written and stop has nothing to
    // restore.
    const std::vector<Case> cases {
        {"start succeeds, so stop restores", nullptr,
            {u"version"_s, u"read"_s, u"read"_s, u"write 5:00"_s, u"read"_s, u"read"_s, u"write Welcome"_s, u"read"_s},
            {State::checking, State::sending, State::stopped}},
        {"start fails, so stop only resets", std::make_exception_ptr(StageMessageError(StageMessageError::response)),
            {u"version"_s}, {State::checking, State::failed, State::stopped}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PublisherHarness h;
        h.transport->setMessage(welcome);
        // Keeps start suspended in its first request, so stop is called while start is certain to
        // be running.
        h.transport->holdNext(Operation::checkVersion);
        const auto started = h.launchStart();
        const auto stopped = h.launchStop();
        h.clock.advance(Duration(0.1));
        // Time alone does not finish stop, and the stage is not touched behind the running start's
        // back.
        EXPECT_FALSE(*stopped);
        EXPECT_EQ(h.states, QList<State> {State::checking});

        // A null error lets the version check succeed; otherwise the held call ends with the given
        // error.
        h.transport->release(c.checkError);
        EXPECT_TRUE(*started);
        drainEvents(); // stop goes on as soon as start ends, with no time passing

        ASSERT_TRUE(*stopped);
        EXPECT_EQ(h.transport->calls(), c.calls);
        EXPECT_EQ(h.states, c.states);
        EXPECT_EQ(h.publisher->status(), u"Sending stopped"_s);
    }
}

TEST(StageMessagePublisherStopTests, StopWithoutSendingTouchesNothing)
{
    PublisherHarness h;
    // Called while idle, stop still moves to stopped, so callers see the same end state whether or
    // not anything was being sent.
    ASSERT_NO_FATAL_FAILURE(h.stopSending());
    EXPECT_EQ(h.publisher->state(), State::stopped);
    EXPECT_EQ(h.publisher->status(), u"Sending stopped"_s);

    // After a failed tick the watchdog cleans up; stop does not restore.
    ASSERT_NO_FATAL_FAILURE(h.startSending());
    h.transport->setMessage(u"Doors open"_s);
    h.tick();
    ASSERT_EQ(h.publisher->state(), State::failed);
    const qsizetype before = h.callCount();
    ASSERT_NO_FATAL_FAILURE(h.stopSending());
    // The failed tick has already ended sending, so stop makes no request and resets the state
    // alone. The operator's text stays on stage.
    EXPECT_EQ(h.callCount(), before);
    EXPECT_EQ(h.publisher->state(), State::stopped);
    EXPECT_EQ(h.transport->message(), u"Doors open"_s);
}

// Each row leaves coroutines suspended at another place: on the clock, in a request, or waiting
// for another operation. Deleting the publisher must end them all.
TEST(StageMessagePublisherStopTests, DestroyingThePublisherLeavesNothingSuspended)
{
    using Arrange = std::function<QList<std::shared_ptr<bool>>(PublisherHarness &)>;
    const std::vector<std::pair<const char *, Arrange>> cases {
        {"between ticks",
            [](PublisherHarness &h) {
                h.startSending();
                return QList<std::shared_ptr<bool>> {};
            }},
        {"during a tick's request",
            [](PublisherHarness &h) {
                h.startSending();
                h.transport->holdNext(Operation::readMessage);
                h.tick();
                return QList<std::shared_ptr<bool>> {};
            }},
        {"during a tick's read-back pause",
            [](PublisherHarness &h) {
                h.startSending();
                h.transport->setWriteLag(FakeStageMessageTransport::forever);
                // The tick at 1 s writes 4:59, which never shows. At 1.1 s its reads have found
                // the old text again, and it is waiting for the next one at 1.15 s.
                h.clock.advance(Duration(1.1));
                return QList<std::shared_ptr<bool>> {};
            }},
        {"while start checks",
            [](PublisherHarness &h) {
                h.transport->holdNext(Operation::checkVersion);
                return QList {h.launchStart()};
            }},
        {"while stop waits for start",
            [](PublisherHarness &h) {
                h.transport->holdNext(Operation::checkVersion);
                // The elements of a braced list are evaluated from left to right, so start is
                // running when stop is launched.
                return QList {h.launchStart(), h.launchStop()};
            }},
        {"while stop waits for the restore to show",
            [](PublisherHarness &h) {
                h.startSending();
                // Set once sending runs, so the first text is confirmed normally and the restore
                // is what stays hidden.
                h.transport->setWriteLag(FakeStageMessageTransport::forever);
                return QList {h.launchStop()};
            }},
    };
    for (const auto &[name, arrange] : cases) {
        SCOPED_TRACE(name);
        PublisherHarness h;
        const QList<std::shared_ptr<bool>> operations = arrange(h);
        // Lets the operations run up to the point where they suspend; otherwise the publisher
        // could be deleted before the row's situation exists.
        drainEvents();

        h.publisher.reset();
        // Ended coroutines may still have work posted to the event loop, which must run before the
        // leftovers are counted.
        drainEvents();

        EXPECT_EQ(h.clock.pendingSleepers(), 0);
        EXPECT_FALSE(h.transport->isHolding());
        for (const auto &done : operations)
            EXPECT_TRUE(*done);
    }
}
