// Slots of the publisher's signals that delete it or start it again: every signal comes after the
// state it announces, and the task that emitted it touches nothing afterwards.
#include "tests/stage/PublisherHarness.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Action = std::function<void()>;
// Connects `action` to the signal that marks one moment of the publisher's work.
using Moment = std::function<void(PublisherHarness &, Action)>;

// The returned function and its slot outlive this call, so both capture by value. The publisher is
// also the connection's context object, which ends the connection when the slot deletes it.
Moment atState(State wanted)
{
    return [wanted](PublisherHarness &h, Action action) {
        QObject::connect(
            h.publisher.get(), &StageMessagePublisher::stateChanged, h.publisher.get(), [wanted, action](State state) {
                if (state == wanted)
                    action();
            });
    };
}

// Works as atState does, but picks the moment by the exact status text, so a changed wording would
// keep the action from running.
Moment atStatus(QString wanted)
{
    return [wanted](PublisherHarness &h, Action action) {
        QObject::connect(h.publisher.get(), &StageMessagePublisher::statusChanged, h.publisher.get(),
            [wanted, action](const QString &status) {
                if (status == wanted)
                    action();
            });
    };
}

} // namespace

TEST(StageMessagePublisherSlotTests, ASlotMayDeleteThePublisherAtAnyOfItsSignals)
{
    // One row for each moment: arrange brings the publisher to the starting point, moment hooks
    // the deletion to a signal, and drive causes that signal.
    struct Case {
        const char *name;
        // Before the slot is connected.
        std::function<void(PublisherHarness &)> arrange;
        Moment moment;
        // Returns the operations it launched.
        std::function<QList<std::shared_ptr<bool>>(PublisherHarness &)> drive;
    };
    const auto start = [](PublisherHarness &h) { return QList {h.launchStart()}; };
    // Start has to be over before the slot is connected, so that the signals of starting cannot
    // set off the action meant for a later moment.
    const auto sending = [](PublisherHarness &h) { h.startSending(); };
    const std::vector<Case> cases {
        {"start checks", [](PublisherHarness &) {}, atStatus(u"Checking ProPresenter\u2026"_s), start},
        {"start sends", [](PublisherHarness &) {}, atState(State::sending), start},
        {"start fails", [](PublisherHarness &h) { h.hasCountdown = false; }, atState(State::failed), start},
        {"a tick sends", sending,
            [](PublisherHarness &h, Action action) {
                QObject::connect(h.publisher.get(), &StageMessagePublisher::lastSentChanged, h.publisher.get(),
                    [action] { action(); });
            },
            [](PublisherHarness &h) {
                h.clock.advance(Duration(1.1)); // 4:59 is written and confirmed
                return QList<std::shared_ptr<bool>> {};
            }},
        {"a tick fails", sending, atState(State::failed),
            [](PublisherHarness &h) {
                // A text the publisher did not write makes the tick end in failed, which is the
                // state this row waits for.
                h.transport->setMessage(u"Doors open"_s);
                h.tick();
                return QList<std::shared_ptr<bool>> {};
            }},
        {"stop restores", sending, atState(State::stopped), [](PublisherHarness &h) { return QList {h.launchStop()}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PublisherHarness h;
        h.transport->setMessage(welcome);
        ASSERT_NO_FATAL_FAILURE(c.arrange(h));
        // Destroys the publisher from within its own signal, while the coroutine that emitted it
        // is still on the call stack or suspended.
        c.moment(h, [&h] { h.publisher.reset(); });

        const QList<std::shared_ptr<bool>> operations = c.drive(h);
        drainEvents();

        // Without this check a row whose signal never fired could pass for the wrong reason, as
        // the publisher would simply still be there.
        EXPECT_EQ(h.publisher, nullptr) << "the moment never came";
        // A sleeper left on the clock, or a request left held by the transport, would be a
        // coroutine that could resume later into the deleted publisher.
        EXPECT_EQ(h.clock.pendingSleepers(), 0);
        EXPECT_FALSE(h.transport->isHolding());
        // Operations launched before the deletion must still end; a caller awaiting start() or
        // stop() would otherwise hang for good.
        for (const auto &done : operations)
            EXPECT_TRUE(*done);
    }
}

TEST(StageMessagePublisherSlotTests, ASlotMayStartSendingAgainOnceStopped)
{
    PublisherHarness h;
    h.transport->setMessage(welcome);
    ASSERT_NO_FATAL_FAILURE(h.startSending());
    std::shared_ptr<bool> restarted;
    atState(State::stopped)(h, [&h, &restarted] {
        // Keeps the first restart's flag and prevents another start if stopped is announced again.
        // The flag also shows below that the slot ran.
        if (!restarted)
            restarted = h.launchStart();
    });

    ASSERT_NO_FATAL_FAILURE(h.stopSending());
    drainEvents();

    ASSERT_TRUE(restarted);
    EXPECT_TRUE(*restarted);
    // The end of the list gives the order: stopped was announced in full before the start made
    // inside its slot announced checking. The earlier entries belong to the first start.
    EXPECT_EQ(h.states.mid(h.states.size() - 3), (QList {State::stopped, State::checking, State::sending}));
    EXPECT_EQ(h.publisher->state(), State::sending);
    // Stop had put the operator's message back, so 5:00 on stage was written by the second start.
    EXPECT_EQ(h.transport->message(), u"5:00"_s);
}
