#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>

namespace veltrane {

// One queue per keychain item (service and account): a call takes its item's turn when it is
// made and holds it until it ends, so the calls on one item run one at a time, in the order they
// were made, whatever order the daemon behind them would answer in. Calls on other items do not
// wait. Main thread only.
class KeychainItemQueue {
public:
    struct State;

    // The right to act on one item, given back when it goes (moved-from turns hold nothing).
    class Turn {
    public:
        Turn() = default;
        Turn(Turn &&other) noexcept;
        Turn &operator=(Turn &&other) noexcept;
        ~Turn();
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

        // False once the queue is gone: whoever owns the queue is gone with it.
        bool queueExists() const;

    private:
        friend class KeychainItemQueue;
        Turn(std::shared_ptr<State> state, std::pair<QString, QString> item);
        void giveBack();

        std::shared_ptr<State> m_state;
        std::pair<QString, QString> m_item;
    };

    KeychainItemQueue();
    // Calls still waiting for a turn end with Cancelled.
    ~KeychainItemQueue();
    KeychainItemQueue(const KeychainItemQueue &) = delete;
    KeychainItemQueue &operator=(const KeychainItemQueue &) = delete;

    // The item's turn: at once when no call holds it, else once every call made on it before
    // this one has ended (handed on from the event loop, never inside the call that ends).
    // Throws Cancelled when the queue is destroyed first. The place in the queue is taken when
    // this is called, not when it is awaited.
    QCoro::Task<Turn> turn(QString service, QString account);

private:
    std::shared_ptr<State> m_state;
};

} // namespace veltrane
