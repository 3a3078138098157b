#include "platform/Keychain.h"

#include "platform/Cancellation.h"

#include <utility>

namespace veltrane {

// Each call takes its place in the item's queue when it is made (the queue's task starts at once)
// and keeps the turn in its frame until it ends. Tasks are made apart from their co_await: g++ 12
// mishandles temporaries across it.

QCoro::Task<KeychainCopyResult> Keychain::copy(QString service, QString account)
{
    QCoro::Task<KeychainItemQueue::Turn> waiting = m_queue.turn(service, account);
    const KeychainItemQueue::Turn turn = co_await std::move(waiting);
    QCoro::Task<KeychainCopyResult> copying = copyItem(std::move(service), std::move(account));
    co_return co_await std::move(copying);
}

QCoro::Task<KeychainStatus> Keychain::update(QString service, QString account, QByteArray data)
{
    QCoro::Task<KeychainItemQueue::Turn> waiting = m_queue.turn(service, account);
    const KeychainItemQueue::Turn turn = co_await std::move(waiting);
    QCoro::Task<KeychainStatus> updating = updateItem(std::move(service), std::move(account), std::move(data));
    co_return co_await std::move(updating);
}

QCoro::Task<KeychainStatus> Keychain::add(QString service, QString account, QByteArray data)
{
    QCoro::Task<KeychainItemQueue::Turn> waiting = m_queue.turn(service, account);
    const KeychainItemQueue::Turn turn = co_await std::move(waiting);
    QCoro::Task<KeychainStatus> adding = addItem(std::move(service), std::move(account), std::move(data));
    co_return co_await std::move(adding);
}

QCoro::Task<KeychainStatus> Keychain::remove(QString service, QString account)
{
    QCoro::Task<KeychainItemQueue::Turn> waiting = m_queue.turn(service, account);
    const KeychainItemQueue::Turn turn = co_await std::move(waiting);
    QCoro::Task<KeychainStatus> removing = removeItem(std::move(service), std::move(account));
    co_return co_await std::move(removing);
}

QCoro::Task<KeychainStatus> Keychain::updateOrAdd(QString service, QString account, QByteArray data)
{
    QCoro::Task<KeychainItemQueue::Turn> waiting = m_queue.turn(service, account);
    const KeychainItemQueue::Turn turn = co_await std::move(waiting);
    QCoro::Task<KeychainStatus> updating = updateItem(service, account, data);
    const KeychainStatus updated = co_await std::move(updating);
    if (updated != KeychainStatus::itemNotFound)
        co_return updated;
    // The keychain may have gone while the update waited.
    if (!turn.queueExists())
        throw Cancelled();
    QCoro::Task<KeychainStatus> adding = addItem(std::move(service), std::move(account), std::move(data));
    co_return co_await std::move(adding);
}

} // namespace veltrane
