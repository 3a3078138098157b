#pragma once

#include "platform/Keychain.h"

#include <optional>

namespace veltrane {

// The keychain of the desktop session: the Secret Service on the session bus (GNOME Keyring,
// KWallet), through libsecret's blocking calls. Items live in the default collection under this
// application's own item schema, so only items it wrote are ever matched. There is deliberately
// no fallback: when no Secret Service answers, every operation fails.
class SecretServiceKeychain final : public Keychain {
public:
    SecretServiceKeychain() = default;

    KeychainCopyResult copy(const QString &service, const QString &account) override;
    KeychainStatus update(const QString &service, const QString &account, const QByteArray &data) override;
    KeychainStatus add(const QString &service, const QString &account, const QByteArray &data) override;
    KeychainStatus remove(const QString &service, const QString &account) override;

    // Why no Secret Service answers on the session bus; nullopt when one does.
    static std::optional<QString> unavailableReason();
};

} // namespace veltrane
