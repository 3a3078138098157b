#pragma once

#include "platform/Keychain.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

namespace veltrane::testing {

// A keychain that lives only as long as the object: items can be planted directly (as if written
// by another program) and any operation can be made to fail. Every call has its answer at once,
// so a caller's co_await continues without waiting for the event loop (the calls on one item keep
// their order as every keychain's do; with answers at once none ever waits for another).
class MemoryKeychain final : public Keychain {
public:
    enum class Operation { copy, update, add, remove };

    MemoryKeychain() = default;

    // While set, the operation answers failure and changes nothing.
    void setFailing(Operation operation, bool failing);

    // Writes an item the way another program would, bypassing every check and failure.
    void setItem(const QString &service, const QString &account, const QByteArray &data);
    std::optional<QByteArray> item(const QString &service, const QString &account) const;
    qsizetype itemCount() const { return qsizetype(m_items.size()); }

protected:
    QCoro::Task<KeychainCopyResult> copyItem(QString service, QString account) override;
    QCoro::Task<KeychainStatus> updateItem(QString service, QString account, QByteArray data) override;
    QCoro::Task<KeychainStatus> addItem(QString service, QString account, QByteArray data) override;
    QCoro::Task<KeychainStatus> removeItem(QString service, QString account) override;

private:
    using Key = std::pair<QString, QString>;

    // What each call answers, on the caller's turn.
    KeychainCopyResult copyNow(const QString &service, const QString &account) const;
    KeychainStatus updateNow(const QString &service, const QString &account, const QByteArray &data);
    KeychainStatus addNow(const QString &service, const QString &account, const QByteArray &data);
    KeychainStatus removeNow(const QString &service, const QString &account);

    std::map<Key, QByteArray> m_items;
    std::set<Operation> m_failing;
};

} // namespace veltrane::testing
