/*
 * Answers keychain calls from a map keyed by service and account. Each coroutine finishes without
 * suspending by handing over to its synchronous counterpart, which first looks whether that
 * operation is set to fail and only then touches the map. Tests reach the same map directly
 * through setItem() and item(), which skip that check.
 */
#include "tests/support/MemoryKeychain.h"

namespace veltrane::testing {

KeychainCopyResult MemoryKeychain::copyNow(const QString &service, const QString &account) const
{
    // Checked before the lookup, so a failing copy reports failure even for an item that does not
    // exist.
    if (m_failing.contains(Operation::copy))
        return {KeychainStatus::failure, {}};
    const auto found = m_items.find({service, account});
    if (found == m_items.end())
        return {KeychainStatus::itemNotFound, {}};
    return {KeychainStatus::success, found->second};
}

KeychainStatus MemoryKeychain::updateNow(const QString &service, const QString &account, const QByteArray &data)
{
    if (m_failing.contains(Operation::update))
        return KeychainStatus::failure;
    const auto found = m_items.find({service, account});
    // An update never creates an item; a caller that gets itemNotFound has to add it.
    if (found == m_items.end())
        return KeychainStatus::itemNotFound;
    found->second = data;
    return KeychainStatus::success;
}

KeychainStatus MemoryKeychain::addNow(const QString &service, const QString &account, const QByteArray &data)
{
    if (m_failing.contains(Operation::add))
        return KeychainStatus::failure;
    // try_emplace leaves an existing item's data as it was, so adding a duplicate reports failure
    // and overwrites nothing.
    const bool inserted = m_items.try_emplace({service, account}, data).second;
    return inserted ? KeychainStatus::success : KeychainStatus::failure;
}

KeychainStatus MemoryKeychain::removeNow(const QString &service, const QString &account)
{
    if (m_failing.contains(Operation::remove))
        return KeychainStatus::failure;
    // Keys are unique, so erase returns 1 or 0, and removing the same item twice gives success,
    // then itemNotFound.
    return m_items.erase({service, account}) > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

QCoro::Task<KeychainCopyResult> MemoryKeychain::copyItem(QString service, QString account)
{
    co_return copyNow(service, account);
}

QCoro::Task<KeychainStatus> MemoryKeychain::updateItem(QString service, QString account, QByteArray data)
{
    co_return updateNow(service, account, data);
}

QCoro::Task<KeychainStatus> MemoryKeychain::addItem(QString service, QString account, QByteArray data)
{
    co_return addNow(service, account, data);
}

QCoro::Task<KeychainStatus> MemoryKeychain::removeItem(QString service, QString account)
{
    co_return removeNow(service, account);
}

void MemoryKeychain::setFailing(Operation operation, bool failing)
{
    // Each operation is switched separately and stays failing until cleared; setting it twice
    // still needs only one clearing.
    if (failing)
        m_failing.insert(operation);
    else
        m_failing.erase(operation);
}

void MemoryKeychain::setItem(const QString &service, const QString &account, const QByteArray &data)
{
    // Creates the item or overwrites it, unlike addNow() and updateNow(), which each accept just
    // one of these cases.
    m_items[{service, account}] = data;
}

std::optional<QByteArray> MemoryKeychain::item(const QString &service, const QString &account) const
{
    const auto found = m_items.find({service, account});
    if (found == m_items.end())
        return std::nullopt;
    // An item with empty data still comes back as a value; only a missing one gives nullopt.
    return found->second;
}

} // namespace veltrane::testing
