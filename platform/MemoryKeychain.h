#pragma once

#include "platform/Keychain.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

namespace veltrane {

// A keychain that lives only as long as the object, for tests: items can be planted directly (as
// if written by another program) and any operation can be made to fail.
class MemoryKeychain final : public Keychain {
public:
    enum class Operation { copy, update, add, remove };

    MemoryKeychain() = default;

    KeychainCopyResult copy(const QString &service, const QString &account) override;
    KeychainStatus update(const QString &service, const QString &account, const QByteArray &data) override;
    KeychainStatus add(const QString &service, const QString &account, const QByteArray &data) override;
    KeychainStatus remove(const QString &service, const QString &account) override;

    // While set, the operation answers failure and changes nothing.
    void setFailing(Operation operation, bool failing);

    // Writes an item the way another program would, bypassing every check and failure.
    void setItem(const QString &service, const QString &account, const QByteArray &data);
    std::optional<QByteArray> item(const QString &service, const QString &account) const;
    qsizetype itemCount() const { return qsizetype(m_items.size()); }

private:
    using Key = std::pair<QString, QString>;

    std::map<Key, QByteArray> m_items;
    std::set<Operation> m_failing;
};

} // namespace veltrane
