#pragma once

#include "stage/StageMessagePublisher.h"
#include "stage/message/StageMessageError.h"

#include "tests/stage/PublisherTestSupport.h"
#include "tests/support/FakeStageMessageTransport.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane::testing {

using State = StageMessagePublisher::State;
using Operation = FakeStageMessageTransport::Operation;

// The operator's own Stage Message, there before sending starts.
inline const QString welcome = QStringLiteral("Welcome");

// A publisher on a virtual clock and a scripted transport, fed the countdown of a running
// 300 s timer (its text changes once a second: "5:00" until 1 s in, then "4:59"), with every
// heartbeat, state change and signal recorded.
class PublisherHarness {
public:
    VirtualClock clock;
    std::shared_ptr<FakeStageMessageTransport> transport = std::make_shared<FakeStageMessageTransport>();
    std::unique_ptr<StageMessagePublisher> publisher = std::make_unique<StageMessagePublisher>(clock);

    const Date end = clock.now() + Duration(300);
    bool hasCountdown = true;
    std::function<void(WatchTimerSnapshot &)> changeCountdown;
    // The heartbeat call (counted from 1) that throws StageMessageError::port; 0: none.
    int failingPulse = 0;

    QList<Pulse> pulses;
    QList<State> states;
    // (state, virtual seconds) of every state change.
    QList<std::pair<State, double>> stateTimes;
    int lastSentSignals = 0;
    int presentedSignals = 0;

    PublisherHarness()
    {
        publisher->setSnapshot([this]() -> std::optional<WatchTimerSnapshot> {
            if (!hasCountdown)
                return std::nullopt;
            WatchTimerSnapshot snapshot = countdownTo(end, clock.now());
            if (changeCountdown)
                changeCountdown(snapshot);
            return snapshot;
        });
        publisher->setHeartbeat([this](QString original, QString owned, std::optional<QString> pending) {
            pulses.append(Pulse {original, owned, pending});
            if (pulses.size() == failingPulse)
                throw StageMessageError(StageMessageError::port);
        });
        QObject::connect(publisher.get(), &StageMessagePublisher::stateChanged, publisher.get(), [this](State state) {
            states.append(state);
            stateTimes.append({state, clock.continuousTime().count()});
        });
        QObject::connect(
            publisher.get(), &StageMessagePublisher::lastSentChanged, publisher.get(), [this] { ++lastSentSignals; });
        QObject::connect(publisher.get(), &StageMessagePublisher::presentedTimerIDChanged, publisher.get(),
            [this] { ++presentedSignals; });
    }

    ~PublisherHarness()
    {
        publisher.reset();
        drainEvents();
    }

    PublisherHarness(const PublisherHarness &) = delete;
    PublisherHarness &operator=(const PublisherHarness &) = delete;

    std::shared_ptr<bool> launchStart() { return launch(publisher->start(transport)); }
    std::shared_ptr<bool> launchStop() { return launch(publisher->stop()); }

    // Starts sending to a ProPresenter that answers at once.
    void startSending()
    {
        const auto done = launchStart();
        drainEvents();
        ASSERT_TRUE(*done);
        ASSERT_EQ(publisher->state(), State::sending) << publisher->status().toStdString();
    }

    void stopSending()
    {
        const auto done = launchStop();
        drainEvents();
        ASSERT_TRUE(*done);
    }

    // One pause of the send loop: the next tick runs.
    void tick() { clock.advance(StageMessagePublisher::tickPause); }

    QStringList callsSince(qsizetype first) const { return transport->calls().mid(first); }
    qsizetype callCount() const { return transport->calls().size(); }
};

inline QString describe(StageMessageError::Case code)
{
    return StageMessageError::description(code);
}

} // namespace veltrane::testing
