// The publisher over the real ProPresenter client and a fake ProPresenter on 127.0.0.1. The
// send loop runs on a virtual clock; the requests are real loopback traffic, so the clock moves
// only while no request is under way.

#include "stage/StageMessagePublisher.h"
#include "stage/message/StageMessageHTTP.h"

#include "tests/stage/PublisherTestSupport.h"
#include "tests/support/FakeProPresenter.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using State = StageMessagePublisher::State;

// The stage message is read, written and cleared at this one path, told apart by method. The
// version check goes to another path, so it never enters the totals that count() returns.
const QByteArray messagePath = "/v1/stage/message";

// Counts the requests under way, so the test knows when the loopback traffic has settled.
class CountingTransport final : public StageMessageTransport {
public:
    explicit CountingTransport(std::shared_ptr<StageMessageTransport> inner)
        : m_inner(std::move(inner))
    {
    }

    int inFlight() const { return *m_inFlight; }

    // The overrides are coroutines, so counted lives in the coroutine frame. It is destroyed when
    // the request returns, when it throws, and also when the frame is destroyed while suspended,
    // so the number falls again on each of these ways out.
    QCoro::Task<void> checkVersion(CancellationToken token = {}) override
    {
        const Counted counted(m_inFlight);
        co_await m_inner->checkVersion(token);
    }
    QCoro::Task<QString> readMessage(CancellationToken token = {}) override
    {
        const Counted counted(m_inFlight);
        co_return co_await m_inner->readMessage(token);
    }
    QCoro::Task<void> writeMessage(QString text, CancellationToken token = {}) override
    {
        const Counted counted(m_inFlight);
        co_await m_inner->writeMessage(std::move(text), token);
    }
    QCoro::Task<void> clearMessage(CancellationToken token = {}) override
    {
        const Counted counted(m_inFlight);
        co_await m_inner->clearMessage(token);
    }

private:
    // Shares ownership of the number instead of pointing into the transport, so a coroutine frame
    // that outlives the transport still decrements valid memory.
    struct Counted {
        explicit Counted(std::shared_ptr<int> count)
            : count(std::move(count))
        {
            // The parameter of the same name has been moved from and is null here; this-> reaches
            // the member.
            ++*this->count;
        }
        ~Counted() { --*count; }
        std::shared_ptr<int> count;
    };

    std::shared_ptr<StageMessageTransport> m_inner;
    std::shared_ptr<int> m_inFlight = std::make_shared<int>(0);
};

// Members are built in order: the clock comes before the publisher that takes it and before end,
// which is read from it. The connected lambdas point back at this object, so it must stay at one
// address.
class Harness {
public:
    VirtualClock clock;
    FakeProPresenter proPresenter;
    std::shared_ptr<CountingTransport> transport;
    std::unique_ptr<StageMessagePublisher> publisher = std::make_unique<StageMessagePublisher>(clock);
    // Fixed once, 300 s after the start, so the text is 5:00 at 0 s and falls as the virtual clock
    // moves. Remaining time rounds up: 299.5 s still reads 5:00, 299 s reads 4:59.
    const Date end = clock.now() + Duration(300);
    QList<State> states;

    Harness()
    {
        EXPECT_TRUE(proPresenter.isListening());
        transport = std::make_shared<CountingTransport>(std::make_shared<StageMessageHTTP>(proPresenter.port(), clock));
        // Evaluated anew at each call, against the virtual time of that moment, so advancing the
        // clock is all a test needs to change the text.
        publisher->setSnapshot([this] { return std::optional(countdownTo(end, clock.now())); });
        QObject::connect(publisher.get(), &StageMessagePublisher::stateChanged, publisher.get(),
            [this](State state) { states.append(state); });
    }

    ~Harness()
    {
        // The publisher has to go while the clock, the fake server and states still exist. Left to
        // member order, states would be destroyed before it. The short spell of real event
        // processing then lets work posted by the teardown run before the rest disappears.
        publisher.reset();
        processEventsFor(std::chrono::milliseconds(10));
    }

    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    // No request under way, and the publisher has gone on to its next wait: an answer's wake-up
    // is posted to the event loop, so the turn after the last request ended must run too.
    void settle()
    {
        // Draining can start the next request of a sequence, such as the read after a write, so
        // one look at the count is not enough. The loop ends when the count is still zero after a
        // drain.
        do {
            ASSERT_TRUE(processEventsUntil([this] { return transport->inFlight() == 0; }));
            drainEvents();
        } while (transport->inFlight() != 0);
    }

    // Moves the virtual clock in 50 ms steps, letting each step's requests finish first.
    void run(Duration total)
    {
        // Adding 0.05 s repeatedly can land a hair below the total and cause one step too many.
        // The tolerance prevents that: 0.5 s gives ten steps.
        for (Duration moved {0}; moved < total - Duration(1e-9); moved += StageMessagePublisher::confirmationPause) {
            settle();
            clock.advance(StageMessagePublisher::confirmationPause);
        }
        // The last step may have woken a tick, and its requests must finish before the test looks
        // at the results.
        settle();
    }

    // Runs until `done` is set, at most `limit` of virtual time.
    void runUntil(const std::shared_ptr<bool> &done, Duration limit = Duration(2))
    {
        // The flag is looked at again after settling, because the operation may have ended on
        // loopback traffic alone. The clock then stays where it is and later tick times remain
        // predictable.
        for (Duration moved {0}; !*done && moved < limit; moved += StageMessagePublisher::confirmationPause) {
            settle();
            if (!*done)
                clock.advance(StageMessagePublisher::confirmationPause);
        }
        settle();
        ASSERT_TRUE(*done);
    }

    void startSending()
    {
        // The flag is set when start() ends, which is after the first text was read back, so
        // callers find 5:00 on stage already. A fatal failure in here leaves this function only;
        // tests wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        const auto started = launch(publisher->start(transport));
        runUntil(started);
        ASSERT_EQ(publisher->state(), State::sending) << publisher->status().toStdString();
    }

    int count(QByteArrayView method) const { return proPresenter.requestCount(method, messagePath); }
};

} // namespace

TEST(StageMessagePublisherHTTPTests, SendsConfirmedTextsUntilTheOperatorTypes)
{
    Harness h;
    h.proPresenter.setMessage(u"Welcome"_s);
    ASSERT_NO_FATAL_FAILURE(h.startSending());
    EXPECT_EQ(h.proPresenter.message(), u"5:00"_s);
    EXPECT_EQ(h.proPresenter.requestCount("GET", "/version"), 1);

    // Ticks fall at 0.5, 1 and 1.5 s. The one at 1 s finds a new text, which makes the second PUT
    // after the one for 5:00.
    h.run(Duration(1.5)); // 4:59 from 1 s on
    EXPECT_EQ(h.proPresenter.message(), u"4:59"_s);
    EXPECT_EQ(h.count("PUT"), 2);
    EXPECT_EQ(h.publisher->lastSent(), u"4:59"_s);

    h.proPresenter.setMessage(u"Doors open"_s);
    // Half a second holds one tick. It reads before it writes, finds a text that is not its own
    // and ends sending, so the PUT count stays at 2.
    h.run(Duration(0.5));
    EXPECT_EQ(h.publisher->state(), State::failed);
    EXPECT_EQ(h.publisher->status(), u"Stage Message was changed in ProPresenter. Sending stopped."_s);
    EXPECT_EQ(h.proPresenter.message(), u"Doors open"_s);
    EXPECT_EQ(h.count("PUT"), 2);
}

TEST(StageMessagePublisherHTTPTests, AWriteNeverShownFailsAfterTwelveReadBacks)
{
    Harness h;
    h.proPresenter.setWriteLag(FakeProPresenter::forever);
    const auto started = launch(h.publisher->start(h.transport));
    ASSERT_NO_FATAL_FAILURE(h.runUntil(started));

    EXPECT_EQ(h.publisher->state(), State::failed);
    EXPECT_EQ(h.publisher->status(), u"ProPresenter did not confirm the Stage Message. Sending stopped."_s);
    EXPECT_EQ(h.count("PUT"), 1);
    // Two reads come before the write: one to remember the operator's message, one by the first
    // tick to see what is on stage. Twelve read-backs follow, 14 in all.
    EXPECT_EQ(h.count("GET"), 2 + 12);
}

TEST(StageMessagePublisherHTTPTests, StopRestoresTheOperatorsMessageOrClearsIt)
{
    for (const QString &original : {u"Welcome"_s, QString()}) {
        SCOPED_TRACE(original.toStdString());
        Harness h;
        h.proPresenter.setMessage(original);
        ASSERT_NO_FATAL_FAILURE(h.startSending());

        const auto stopped = launch(h.publisher->stop());
        ASSERT_NO_FATAL_FAILURE(h.runUntil(stopped));

        EXPECT_EQ(h.publisher->state(), State::stopped);
        EXPECT_EQ(h.proPresenter.message(), original);
        // The first PUT is 5:00 and the second is the restore. An empty original is put back with
        // DELETE instead, so that case has a single PUT.
        EXPECT_EQ(h.count("PUT"), original.isEmpty() ? 1 : 2);
        EXPECT_EQ(h.count("DELETE"), original.isEmpty() ? 1 : 0);
    }
}

TEST(StageMessagePublisherHTTPTests, StopDuringAPendingWriteRestoresTheOperatorsMessage)
{
    Harness h;
    h.proPresenter.setMessage(u"Welcome"_s);
    ASSERT_NO_FATAL_FAILURE(h.startSending());
    h.run(Duration(0.5)); // a tick without a write

    // The tick at 1 s writes 4:59; ProPresenter shows it but its answer does not come back.
    h.proPresenter.holdAnswers("PUT");
    // Advances the clock directly from 0.5 s to 1 s. run() would settle first and last, and
    // settling waits for requests to end, which the held PUT cannot do.
    h.clock.advance(StageMessagePublisher::tickPause);
    ASSERT_TRUE(processEventsUntil([&h] { return h.count("PUT") == 2; }));
    ASSERT_EQ(h.proPresenter.message(), u"4:59"_s);

    // Stop begins while the PUT of 4:59 is still unanswered. A third PUT appearing with no virtual
    // time passing shows that stop does not wait for that answer.
    const auto stopped = launch(h.publisher->stop());
    ASSERT_TRUE(processEventsUntil([&h] { return h.count("PUT") == 3; })) << "the restore is written";
    // The restore is a PUT as well, so the answers have to be let go before runUntil, whose
    // settling needs the count of requests to reach zero.
    h.proPresenter.releaseAnswers();
    ASSERT_NO_FATAL_FAILURE(h.runUntil(stopped));

    EXPECT_EQ(h.publisher->state(), State::stopped);
    EXPECT_EQ(h.proPresenter.message(), u"Welcome"_s);
    // The write that stop cut off must not surface as a failure, not even for a moment before
    // stopped.
    EXPECT_FALSE(h.states.contains(State::failed));
}
