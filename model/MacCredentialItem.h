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
// Failures change nothing in the keychain. Main thread only; every call blocks on the keychain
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
    std::optional<T> load() const
    {
        const KeychainCopyResult result = m_keychain->copy(m_service, m_account);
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

    // Creates or replaces the item. Throws json::EncodingError, or SharedTimerError::storage when
    // the JSON is too large (nothing is written) or the keychain refuses.
    void save(const T &value) const
    {
        const QByteArray data = json::write(value.toJSON());
        if (data.size() >= dataSizeLimit)
            throw SharedTimerError(SharedTimerError::Case::storage);
        switch (m_keychain->update(m_service, m_account, data)) {
        case KeychainStatus::success:
            return;
        case KeychainStatus::failure:
            throw SharedTimerError(SharedTimerError::Case::storage);
        case KeychainStatus::itemNotFound:
            break;
        }
        if (m_keychain->add(m_service, m_account, data) != KeychainStatus::success)
            throw SharedTimerError(SharedTimerError::Case::storage);
    }

    // Removing an item that is not there succeeds. Throws SharedTimerError::storage.
    void remove() const
    {
        if (m_keychain->remove(m_service, m_account) == KeychainStatus::failure)
            throw SharedTimerError(SharedTimerError::Case::storage);
    }

private:
    QString m_service;
    QString m_account;
    std::shared_ptr<Keychain> m_keychain;
};

} // namespace veltrane
