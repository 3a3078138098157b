#pragma once

#include "platform/Keychain.h"
#include "platform/SecretServiceLibrary.h"

#include <memory>
#include <optional>

namespace veltrane {

// The keychain of the desktop session: the Secret Service on the session bus (GNOME Keyring,
// KWallet), through libsecret's asynchronous calls, which complete on the main thread's event
// loop. Items live in the default collection under this application's own item schema, so only
// items it wrote are ever matched. There is deliberately no fallback: when no Secret Service
// answers, every operation fails. Calls in flight when it is destroyed are cancelled. The library
// is loaded by the first call (SecretServiceLibrary); where it is missing, every call fails as
// it does when no Secret Service answers.
class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(QString libraryFile = SecretServiceLibrary::defaultFile);
    ~SecretServiceKeychain() override;

    QCoro::Task<KeychainCopyResult> copy(QString service, QString account) override;
    QCoro::Task<KeychainStatus> update(QString service, QString account, QByteArray data) override;
    QCoro::Task<KeychainStatus> add(QString service, QString account, QByteArray data) override;
    QCoro::Task<KeychainStatus> remove(QString service, QString account) override;

    // Why no Secret Service answers on the session bus; nullopt when one does.
    static QCoro::Task<std::optional<QString>> unavailableReason(
        QString libraryFile = SecretServiceLibrary::defaultFile);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace veltrane
