/*
 * Drives start() and the send loop on a virtual clock with a fake transport, and checks the order
 * of requests, pulses, states and signals. A start checks the version, remembers the operator's
 * message and runs the first tick. A tick reads the stage, sends a pulse, writes if the text has
 * changed and reads back until the new text shows. Any error, or a text on stage that is not the
 * publisher's, ends sending with failed and without a retry. Time moves when a test advances the
 * clock, so drained events alone show what happens with no time passing.
 */
#include "tests/stage/PublisherHarness.h"

#include "platform/HTTPError.h"
#include "platform/Json.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Identifies the harness's countdown; presentedTimerID must report exactly this value while that
// countdown is the one shown.
const QString countdownID = u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F:walk-in"_s;

} // namespace

TEST(StageMessagePublisherTests, StartsReadyAndIdle)
{
    PublisherHarness h;
    EXPECT_EQ(h.publisher->state(), State::idle);
    EXPECT_EQ(h.publisher->status(), u"Ready to connect"_s);
    // Nothing sent yet reads as an empty string, whereas the absence of a presented countdown is a
    // missing value.
    EXPECT_EQ(h.publisher->lastSent(), QString());
    EXPECT_EQ(h.publisher->presentedTimerID(), std::nullopt);
}

TEST(StageMessagePublisherTests, StartRefusesACountdownWithoutCurrentTimingBeforeAnyRequest)
{
    // Each row spoils one thing in an otherwise usable countdown, so every check of start is met
    // on its own.
    const std::vector<std::pair<const char *, std::function<void(PublisherHarness &)>>> cases {
        {"no snapshot closure", [](PublisherHarness &h) { h.publisher->setSnapshot({}); }},
        {"no countdown selected", [](PublisherHarness &h) { h.hasCountdown = false; }},
        {"last synced 20 s ago, fresh for 15",
            [](PublisherHarness &h) {
                // Runs at each snapshot and counts back from the current virtual time, so the age
                // stays 20 s however far the clock has moved. The reference time moves along with
                // the sync to keep the two consistent.
                h.changeCountdown = [&h](WatchTimerSnapshot &s) {
                    s.lastSourceSync = h.clock.now() - Duration(20);
                    s.referenceAt = s.lastSourceSync;
                };
            }},
        {"source disconnected",
            [](PublisherHarness &h) { h.changeCountdown = [](auto &s) { s.sourceConnected = false; }; }},
        {"no seconds", [](PublisherHarness &h) { h.changeCountdown = [](auto &s) { s.seconds.reset(); }; }},
        {"invalid", [](PublisherHarness &h) { h.changeCountdown = [](auto &s) { s.state = u"gone"_s; }; }},
    };
    for (const auto &[name, arrange] : cases) {
        SCOPED_TRACE(name);
        PublisherHarness h;
        arrange(h);
        const auto done = h.launchStart();
        drainEvents();
        EXPECT_TRUE(*done);
        EXPECT_EQ(h.publisher->state(), State::failed);
        EXPECT_EQ(h.publisher->status(), u"Choose a countdown with current timing before sending."_s);
        // A refusal still passes through checking, so observers see the same first state for a
        // start that fails as for one that goes on.
        EXPECT_EQ(h.states, (QList<State> {State::checking, State::failed}));
        // The countdown is checked before the transport is used: not even the version is asked
        // for, and no pulse is sent.
        EXPECT_TRUE(h.transport->calls().isEmpty());
        EXPECT_TRUE(h.pulses.isEmpty());
    }
}

// The caller of start() reads checking at once; only the signals come later, so it is not
// re-entered from inside the call.
TEST(StageMessagePublisherTests, StartIsCheckingWhenTheCallReturnsAndSignalsAfter)
{
    PublisherHarness h;
    // Holds start in its first request, so that checking lasts long enough to be seen both at the
    // return of the call and after the drain.
    h.transport->holdNext(Operation::checkVersion);
    QStringList statuses;
    QObject::connect(h.publisher.get(), &StageMessagePublisher::statusChanged, h.publisher.get(),
        [&statuses](const QString &status) { statuses.append(status); });
    const auto started = h.launchStart();
    EXPECT_EQ(h.publisher->state(), State::checking);
    EXPECT_EQ(h.publisher->status(), u"Checking ProPresenter\u2026"_s);
    // The properties have changed already, but the signals wait for the event loop.
    EXPECT_TRUE(h.states.isEmpty());
    EXPECT_TRUE(statuses.isEmpty());

    drainEvents();
    EXPECT_EQ(h.states, QList<State> {State::checking});
    EXPECT_EQ(statuses, QStringList {u"Checking ProPresenter\u2026"_s});
    h.transport->release();
    drainEvents();
    EXPECT_TRUE(*started);
    EXPECT_EQ(h.publisher->state(), State::sending);
}

TEST(StageMessagePublisherTests, StartChecksRemembersTheOperatorsMessageAndConfirmsTheFirstText)
{
    PublisherHarness h;
    h.transport->setMessage(welcome);
    QList<QString> statuses;
    QObject::connect(h.publisher.get(), &StageMessagePublisher::statusChanged, h.publisher.get(),
        [&statuses](const QString &status) { statuses.append(status); });

    ASSERT_NO_FATAL_FAILURE(h.startSending());

    // The first read remembers the operator's message. The second belongs to the first tick, which
    // looks at the stage before it writes; the last confirms 5:00.
    EXPECT_EQ(h.transport->calls(), (QStringList {u"version"_s, u"read"_s, u"read"_s, u"write 5:00"_s, u"read"_s}));
    // The pulse before the write names the text on stage and the one about to replace it. After
    // the confirmation a second one reports 5:00 on stage with nothing pending.
    EXPECT_EQ(h.pulses, (QList<Pulse> {{welcome, welcome, u"5:00"_s}, {welcome, u"5:00"_s, std::nullopt}}));
    EXPECT_EQ(h.states, (QList<State> {State::checking, State::sending}));
    EXPECT_EQ(statuses, (QList<QString> {u"Checking ProPresenter\u2026"_s, u"Sending to Stage Message"_s}));
    EXPECT_EQ(h.publisher->lastSent(), u"5:00"_s);
    EXPECT_EQ(h.publisher->presentedTimerID(), countdownID);
    EXPECT_EQ(h.transport->message(), u"5:00"_s);
}

TEST(StageMessagePublisherTests, TicksWriteOnlyWhenTheTextChanges)
{
    PublisherHarness h;
    h.transport->setMessage(welcome);
    ASSERT_NO_FATAL_FAILURE(h.startSending());
    const qsizetype before = h.callCount();
    const int lastSentSignals = h.lastSentSignals;

    // 299.5 s remain, which round up to 5:00. The tick reads the stage, finds its own text and has
    // nothing to write.
    h.tick(); // 0.5 s: still 5:00
    EXPECT_EQ(h.callsSince(before), QStringList {u"read"_s});
    EXPECT_EQ(h.pulses.last(), (Pulse {welcome, u"5:00"_s, std::nullopt}));
    EXPECT_EQ(h.lastSentSignals, lastSentSignals + 1) << "observers hear of every tick";
    EXPECT_EQ(h.presentedSignals, 1) << "the same countdown is not presented again";

    // Exactly 299 s remain, so the text becomes 4:59. The second of the four calls is this tick's
    // first look at the stage, before the write and its read-back.
    h.tick(); // 1 s: 4:59
    EXPECT_EQ(h.callsSince(before), (QStringList {u"read"_s, u"read"_s, u"write 4:59"_s, u"read"_s}));
    // A tick that writes sends two pulses, one announcing the new text before the write and one
    // after it is confirmed; the tick before sent a single one.
    EXPECT_EQ(h.pulses.mid(h.pulses.size() - 2),
        (QList<Pulse> {{welcome, u"5:00"_s, u"4:59"_s}, {welcome, u"4:59"_s, std::nullopt}}));
    EXPECT_EQ(h.publisher->lastSent(), u"4:59"_s);
    EXPECT_EQ(h.publisher->state(), State::sending);
    EXPECT_EQ(h.presentedSignals, 1);
}

TEST(StageMessagePublisherTests, EachTickBeginsHalfASecondAfterThePreviousEndedAndWaitsForSlowConfirmations)
{
    PublisherHarness h;
    h.transport->setWriteLag(2); // a new text shows on the third read
    QList<std::pair<QString, double>> timeline;
    // The callback runs once the call has been recorded, so the last entry is the call being made,
    // and the time is that of its beginning.
    h.transport->setOnCall([&h, &timeline](Operation) {
        timeline.append({h.transport->calls().last(), h.clock.continuousTime().count()});
    });

    const auto started = h.launchStart();
    // The lag of two reads ends the first tick at 0.1 s, so the next comes at 0.6 s and not at 0.5
    // s. The tick at 1.1 s writes 4:59 and ends at 1.2 s, which puts the following one at 1.7 s.
    // The one after that, at 2.2 s, lies beyond this advance.
    h.clock.advance(Duration(2.0));
    ASSERT_TRUE(*started);
    EXPECT_EQ(h.publisher->state(), State::sending);

    const QList<std::pair<QString, double>> expected {
        {u"version"_s, 0},
        {u"read"_s, 0},
        {u"read"_s, 0},
        {u"write 5:00"_s, 0},
        {u"read"_s, 0},
        {u"read"_s, 0.05},
        {u"read"_s, 0.1},
        {u"read"_s, 0.6},
        {u"read"_s, 1.1},
        {u"write 4:59"_s, 1.1},
        {u"read"_s, 1.1},
        {u"read"_s, 1.15},
        {u"read"_s, 1.2},
        {u"read"_s, 1.7},
    };
    ASSERT_EQ(timeline.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(timeline[i].first, expected[i].first);
        // Times are sums of binary fractions such as 0.05, so they are compared with a small
        // tolerance.
        EXPECT_NEAR(timeline[i].second, expected[i].second, 1e-9);
    }
}

TEST(StageMessagePublisherTests, AWriteThatNeverShowsEndsSendingAfterTwelveReads)
{
    PublisherHarness h;
    h.transport->setWriteLag(FakeStageMessageTransport::forever);
    double lastRead = 0;
    // Overwritten at each call. As the read-backs are the last calls made, it ends up holding the
    // time of the twelfth.
    h.transport->setOnCall([&h, &lastRead](Operation) { lastRead = h.clock.continuousTime().count(); });

    const auto started = h.launchStart();
    // The failure comes well within this second, so a loop that went on reading or writing would
    // show up in the list of calls.
    h.clock.advance(Duration(1));
    ASSERT_TRUE(*started);

    EXPECT_EQ(h.publisher->state(), State::failed);
    EXPECT_EQ(h.publisher->status(), u"ProPresenter did not confirm the Stage Message. Sending stopped."_s);
    // The first two reads come before the write: one for the operator's message, one for the
    // tick's look at the stage. The twelve after it are the attempts to confirm.
    EXPECT_EQ(h.transport->calls(),
        (QStringList {u"version"_s, u"read"_s, u"read"_s, u"write 5:00"_s} + QStringList(12, u"read"_s)));
    EXPECT_NEAR(lastRead, 0.55, 1e-9) << "eleven waits of 50 ms";
    EXPECT_EQ(h.pulses.size(), 1) << "no pulse for an unconfirmed text";
    EXPECT_EQ(h.publisher->presentedTimerID(), std::nullopt);

    const qsizetype calls = h.callCount();
    h.clock.advance(Duration(2));
    EXPECT_EQ(h.callCount(), calls) << "nothing is retried";
    // No coroutine is left waiting for a later tick either, so the loop has ended and is not
    // merely quiet.
    EXPECT_EQ(h.clock.pendingSleepers(), 0);
}

TEST(StageMessagePublisherTests, AnotherTextOnStageEndsSendingAndIsLeftAlone)
{
    const std::vector<std::pair<const char *, std::function<void(PublisherHarness &)>>> cases {
        {"the operator types between ticks",
            [](PublisherHarness &h) {
                h.transport->setMessage(u"Doors open"_s);
                h.tick();
            }},
        {"the operator types while a write is read back",
            [](PublisherHarness &h) {
                h.transport->setOnCall([&h](Operation operation) {
                    const QStringList &calls = h.transport->calls();
                    // The current call is already in the list, so the entry before it tells what
                    // it follows. A read right after the write of 4:59 is the first read-back, and
                    // the operator's text takes the place of 4:59 at that moment.
                    if (operation == Operation::readMessage && calls.at(calls.size() - 2) == u"write 4:59"_s)
                        h.transport->setMessage(u"Doors open"_s);
                });
                // The tick at 0.5 s does not write. The second, at 1 s, writes 4:59 and sets off
                // the callback.
                h.tick();
                h.tick();
            }},
    };
    for (const auto &[name, act] : cases) {
        SCOPED_TRACE(name);
        PublisherHarness h;
        h.transport->setMessage(welcome);
        ASSERT_NO_FATAL_FAILURE(h.startSending());
        act(h);

        EXPECT_EQ(h.publisher->state(), State::failed);
        EXPECT_EQ(h.publisher->status(), u"Stage Message was changed in ProPresenter. Sending stopped."_s);
        EXPECT_EQ(h.publisher->presentedTimerID(), std::nullopt);
        EXPECT_EQ(h.transport->message(), u"Doors open"_s);
        // Two more seconds without a call show that sending has ended and that the operator's text
        // is not overwritten later.
        const qsizetype calls = h.callCount();
        h.clock.advance(Duration(2));
        EXPECT_EQ(h.callCount(), calls);
        EXPECT_EQ(h.transport->message(), u"Doors open"_s);

        // Sending again takes the operator's new message as the one to restore.
        h.transport->setOnCall({});
        ASSERT_NO_FATAL_FAILURE(h.startSending());
        // The start before took Welcome as the original. A second start must read it afresh, or a
        // later stop would bring back a message the operator has since replaced.
        EXPECT_EQ(h.pulses.last().original, u"Doors open"_s);
    }
}

TEST(StageMessagePublisherTests, ReadsBackByCanonicalEquivalence)
{
    PublisherHarness h;
    // The name alone does not change with time, so a write on a later tick could come from the
    // comparison of texts and not from the countdown.
    h.publisher->setFormat([] { return StageMessageText::Format::nameOnly; });
    h.changeCountdown = [](WatchTimerSnapshot &s) { s.name = u"Caf\u00E9"_s; };
    h.transport->setAnswersDecomposed(true); // ProPresenter keeps "Cafe" + U+0301

    ASSERT_NO_FATAL_FAILURE(h.startSending());
    const qsizetype before = h.callCount();
    h.tick();
    h.tick();

    // Both ticks just read. Compared by code units, the decomposed answer would look like a text
    // typed by the operator and end sending.
    EXPECT_EQ(h.callsSince(before), (QStringList {u"read"_s, u"read"_s}));
    EXPECT_EQ(h.publisher->state(), State::sending);
    // Holds the text as it was composed, not the form that was read back.
    EXPECT_EQ(h.publisher->lastSent(), u"Caf\u00E9"_s);
}

TEST(StageMessagePublisherTests, AFailingHeartbeatEndsSending)
{
    struct Case {
        const char *name;
        // Counts from 1 over all pulses since the harness was made: a start sends two, and a tick
        // with an unchanged text sends one.
        int failingPulse;
        QStringList calls;
    };
    // Ends before the write: a failing first pulse must keep the text from reaching the stage at
    // all.
    const QStringList firstTick {u"version"_s, u"read"_s, u"read"_s};
    const QStringList firstWrite = firstTick + QStringList {u"write 5:00"_s, u"read"_s};
    const std::vector<Case> cases {
        {"before the first write", 1, firstTick},
        {"after the first write was confirmed", 2, firstWrite},
        {"on a later tick", 3, firstWrite + QStringList {u"read"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PublisherHarness h;
        h.failingPulse = c.failingPulse;
        const auto started = h.launchStart();
        // One second is enough for the tick at 0.5 s, which the last row needs. In the other rows
        // it shows that nothing is retried.
        h.clock.advance(Duration(1));

        EXPECT_TRUE(*started);
        EXPECT_EQ(h.publisher->state(), State::failed);
        EXPECT_EQ(h.publisher->status(), u"Enter the ProPresenter Network API port (1\u201365535)."_s);
        EXPECT_EQ(h.transport->calls(), c.calls);
        EXPECT_EQ(h.clock.pendingSleepers(), 0);
    }
}

TEST(StageMessagePublisherTests, ProPresenterFailuresEndStartWithTheirText)
{
    // Each row makes another request of start fail, so the error is met before, during and after
    // the write.
    struct Case {
        const char *name;
        std::function<void(FakeStageMessageTransport &)> arrange;
        QString status;
    };
    const std::vector<Case> cases {
        {"version refused",
            [](FakeStageMessageTransport &t) {
                t.failNext(
                    Operation::checkVersion, std::make_exception_ptr(StageMessageError(StageMessageError::response)));
            },
            describe(StageMessageError::response)},
        // Errors of a decoder or a transport are not written for users: they read as ProPresenter's
        // response failure.
        {"version not JSON",
            [](FakeStageMessageTransport &t) {
                t.failNext(Operation::checkVersion,
                    std::make_exception_ptr(json::DecodingError(u"key \"x\": expected a string, found a number"_s)));
            },
            describe(StageMessageError::response)},
        {"no connection",
            [](FakeStageMessageTransport &t) {
                // The first read is the one that remembers the operator's message, so this start
                // ends before anything is written.
                t.failNext(Operation::readMessage, std::make_exception_ptr(HTTPError(HTTPError::cannotConnect)));
            },
            describe(StageMessageError::response)},
        {"write timed out",
            [](FakeStageMessageTransport &t) {
                t.failNext(Operation::writeMessage, std::make_exception_ptr(HTTPError(HTTPError::timedOut)));
            },
            describe(StageMessageError::response)},
        {"read-back failed",
            [](FakeStageMessageTransport &t) {
                // Two reads precede the write and must succeed, so the failure is armed when the
                // write is made and hits the read right after it.
                t.setOnCall([&t](Operation operation) {
                    if (operation == Operation::writeMessage)
                        t.failNext(
                            Operation::readMessage, std::make_exception_ptr(HTTPError(HTTPError::connectionLost)));
                });
            },
            describe(StageMessageError::response)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PublisherHarness h;
        c.arrange(*h.transport);
        const auto started = h.launchStart();
        // The clock does not move, so the failure is reported at once and not after the pauses of
        // a confirmation.
        drainEvents();
        EXPECT_TRUE(*started);
        EXPECT_EQ(h.publisher->state(), State::failed);
        EXPECT_EQ(h.publisher->status(), c.status);
        // Gives a wrongly surviving loop time to act before the sleepers are counted.
        h.clock.advance(Duration(1));
        EXPECT_EQ(h.clock.pendingSleepers(), 0);
    }
}

TEST(StageMessagePublisherTests, StartIsIgnoredWhileSendingOrWhileStartRuns)
{
    PublisherHarness h;
    // With the version check held, the second start arrives while the first one is certain to be
    // running.
    h.transport->holdNext(Operation::checkVersion);
    const auto first = h.launchStart();
    const auto second = h.launchStart();
    drainEvents();
    EXPECT_FALSE(*first);
    // The ignored call ends at once instead of waiting for the first, so its end does not mean
    // that sending has begun.
    EXPECT_TRUE(*second);
    // A single version check shows that the second call did not begin work of its own.
    EXPECT_EQ(h.transport->calls(), QStringList {u"version"_s});

    h.transport->release();
    drainEvents();
    ASSERT_TRUE(*first);
    ASSERT_EQ(h.publisher->state(), State::sending);

    const qsizetype calls = h.callCount();
    const auto again = h.launchStart();
    drainEvents();
    EXPECT_TRUE(*again);
    // A start while sending makes no request, so it neither writes the text again nor takes the
    // publisher's own text for the operator's message.
    EXPECT_EQ(h.callCount(), calls);
    EXPECT_EQ(h.states, (QList<State> {State::checking, State::sending}));
}

TEST(StageMessagePublisherTests, ACountdownThatLapsesWhileSendingIsShownAsSuch)
{
    PublisherHarness h;
    ASSERT_NO_FATAL_FAILURE(h.startSending());

    // The same condition makes start refuse. Once sending runs it is shown on stage instead, so
    // the audience side does not keep an old time.
    h.changeCountdown = [](WatchTimerSnapshot &s) { s.sourceConnected = false; };
    h.tick();
    EXPECT_EQ(h.transport->message(), u"Disconnected"_s);
    // The countdown is still selected, though disconnected, so it remains the presented one.
    EXPECT_EQ(h.publisher->presentedTimerID(), countdownID);

    // With no countdown at all there is still a text to show, but no timer to name, and the loop
    // goes on.
    h.hasCountdown = false;
    h.tick();
    EXPECT_EQ(h.transport->message(), u"Timing unavailable"_s);
    EXPECT_EQ(h.publisher->presentedTimerID(), std::nullopt);
    EXPECT_EQ(h.publisher->state(), State::sending);
}
