#pragma once

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "platform/Keychain.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace veltrane {

// One keychain item holding the JSON of one value of type T (T has `QJsonObject toJSON() const`
// and `static T fromJSON(const QJsonValue &)`). Under every credential store of the application.
// Failures change nothing in the keychain. Main thread only; every call waits on the keychain
// and nothing is cached.
// (Enumerators are spelled SharedTimerError::Case::storage here: g++ 12 crashes on enumerators
// brought in by `using enum` inside a template.)
template <typename T> class MacCredentialItem {
public:
    // Items are kept small; anything this large or larger is refused, or was written by
    // something else.
    static constexpr qsizetype dataSizeLimit = 40000;

    MacCredentialItem(QString service, QString account, std::shared_ptr<Keychain> keychain)
        : m_service(std::move(service))
        , m_account(std::move(account))
        , m_keychain(std::move(keychain))
    {
    }

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }

    // The stored value, or none when there is no item. Throws SharedTimerError::storage when the
    // keychain fails or the item is too large, and json::DecodingError when it does not decode.
    QCoro::Task<std::optional<T>> load() const
    {
        // Copied before the wait: the item may be a temporary of the caller.
        const std::shared_ptr<Keychain> keychain = m_keychain;
        // Tasks are made apart from their co_await: g++ 12 mishandles temporaries across it.
        QCoro::Task<KeychainCopyResult> copying = keychain->copy(m_service, m_account);
        const KeychainCopyResult result = co_await std::move(copying);
        co_return decoded(result);
    }

    // Creates or replaces the item: updates it, or adds it when there is none, in one turn of the
    // keychain item, so a remove made while the save runs takes effect after all of it. Throws
    // json::EncodingError, or SharedTimerError::storage when the JSON is too large (nothing is
    // written) or the keychain refuses.
    QCoro::Task<void> save(T value) const
    {
        const std::shared_ptr<Keychain> keychain = m_keychain;
        QCoro::Task<KeychainStatus> saving = keychain->updateOrAdd(m_service, m_account, encoded(value));
        if (co_await std::move(saving) != KeychainStatus::success)
            throw SharedTimerError(SharedTimerError::Case::storage);
    }

    // Removing an item that is not there succeeds. Throws SharedTimerError::storage.
    QCoro::Task<void> remove() const
    {
        const std::shared_ptr<Keychain> keychain = m_keychain;
        QCoro::Task<KeychainStatus> removing = keychain->remove(m_service, m_account);
        if (co_await std::move(removing) == KeychainStatus::failure)
            throw SharedTimerError(SharedTimerError::Case::storage);
    }

private:
    static std::optional<T> decoded(const KeychainCopyResult &result)
    {
        switch (result.status) {
        case KeychainStatus::itemNotFound:
            return std::nullopt;
        case KeychainStatus::failure:
            throw SharedTimerError(SharedTimerError::Case::storage);
        case KeychainStatus::success:
            break;
        }
        if (result.data.size() >= dataSizeLimit)
            throw SharedTimerError(SharedTimerError::Case::storage);
        return T::fromJSON(json::parse(result.data));
    }

    static QByteArray encoded(const T &value)
    {
        QByteArray data = json::write(value.toJSON());
        if (data.size() >= dataSizeLimit)
            throw SharedTimerError(SharedTimerError::Case::storage);
        return data;
    }

    QString m_service;
    QString m_account;
    std::shared_ptr<Keychain> m_keychain;
};

} // namespace veltrane
