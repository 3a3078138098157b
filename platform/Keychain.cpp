#include "platform/Keychain.h"

#include "platform/Cancellation.h"

#include <utility>

namespace veltrane {

namespace {

// Each call takes its place in the item's queue when it is made (the queue's task starts at once)
// and keeps the turn in its frame until `call` ends. Tasks are made apart from their co_await:
// g++ 12 mishandles temporaries across it.
template <typename Result, typename Call>
QCoro::Task<Result> inTurn(KeychainItemQueue &queue, QString service, QString account, Call call)
{
    QCoro::Task<KeychainItemQueue::Turn> waiting = queue.turn(service, account);
    const KeychainItemQueue::Turn turn = co_await std::move(waiting);
    QCoro::Task<Result> calling = call(std::move(service), std::move(account));
    co_return co_await std::move(calling);
}

} // namespace

QCoro::Task<KeychainCopyResult> Keychain::copy(QString service, QString account)
{
    return inTurn<KeychainCopyResult>(
        m_queue, std::move(service), std::move(account), [this](QString itemService, QString itemAccount) {
            return copyItem(std::move(itemService), std::move(itemAccount));
        });
}

QCoro::Task<KeychainStatus> Keychain::update(QString service, QString account, QByteArray data)
{
    return inTurn<KeychainStatus>(m_queue, std::move(service), std::move(account),
        [this, data = std::move(data)](QString itemService, QString itemAccount) {
            return updateItem(std::move(itemService), std::move(itemAccount), data);
        });
}

QCoro::Task<KeychainStatus> Keychain::add(QString service, QString account, QByteArray data)
{
    return inTurn<KeychainStatus>(m_queue, std::move(service), std::move(account),
        [this, data = std::move(data)](QString itemService, QString itemAccount) {
            return addItem(std::move(itemService), std::move(itemAccount), data);
        });
}

QCoro::Task<KeychainStatus> Keychain::remove(QString service, QString account)
{
    return inTurn<KeychainStatus>(
        m_queue, std::move(service), std::move(account), [this](QString itemService, QString itemAccount) {
            return removeItem(std::move(itemService), std::move(itemAccount));
        });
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
