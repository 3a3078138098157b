#include "platform/KeychainItemQueue.h"

#include "platform/Cancellation.h"
#include "platform/WaitPoint.h"

#include <QCoreApplication>

#include <deque>
#include <map>

namespace veltrane {

struct KeychainItemQueue::State {
    // An item is here while a call holds its turn; the calls made after it wait in order.
    std::map<std::pair<QString, QString>, std::deque<Waker>> busy;
    bool closed = false;
};

KeychainItemQueue::Turn::Turn(std::shared_ptr<State> state, std::pair<QString, QString> item)
    : m_state(std::move(state))
    , m_item(std::move(item))
{
}

KeychainItemQueue::Turn::Turn(Turn &&other) noexcept
    : m_state(std::exchange(other.m_state, {}))
    , m_item(std::move(other.m_item))
{
}

KeychainItemQueue::Turn &KeychainItemQueue::Turn::operator=(Turn &&other) noexcept
{
    if (this != &other) {
        giveBack();
        m_state = std::exchange(other.m_state, {});
        m_item = std::move(other.m_item);
    }
    return *this;
}

KeychainItemQueue::Turn::~Turn()
{
    giveBack();
}

bool KeychainItemQueue::Turn::queueExists() const
{
    return m_state && !m_state->closed;
}

void KeychainItemQueue::Turn::giveBack()
{
    const std::shared_ptr<State> state = std::exchange(m_state, {});
    if (!state || state->closed)
        return;
    const auto found = state->busy.find(m_item);
    if (found == state->busy.end())
        return;
    std::deque<Waker> &waiting = found->second;
    while (!waiting.empty()) {
        Waker next = std::move(waiting.front());
        waiting.pop_front();
        if (!next.isWaiting())
            continue;
        // The item stays taken: it passes to the next call, which resumes from the event loop so
        // that the call ending here is not re-entered.
        wakeLater(QCoreApplication::instance(), next);
        return;
    }
    state->busy.erase(found);
}

KeychainItemQueue::KeychainItemQueue()
    : m_state(std::make_shared<State>())
{
}

KeychainItemQueue::~KeychainItemQueue()
{
    m_state->closed = true;
    // The wakers go unwoken: their waiters resume with Cancelled.
    m_state->busy.clear();
}

QCoro::Task<KeychainItemQueue::Turn> KeychainItemQueue::turn(QString service, QString account)
{
    const std::shared_ptr<State> state = m_state;
    std::pair<QString, QString> item {std::move(service), std::move(account)};
    const auto [found, isFree] = state->busy.try_emplace(item);
    if (!isFree) {
        WaitPoint wait;
        found->second.push_back(wait.waker());
        co_await wait;
        // Handed on just before the queue went.
        if (state->closed)
            throw Cancelled();
    }
    co_return Turn(state, std::move(item));
}

} // namespace veltrane
