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
//
// libsecret answers on the GLib main context of the main thread, which only Qt's GLib event
// dispatcher runs. Where Qt runs without it (QT_NO_GLIB=1) no answer would ever come, so every
// call fails at once instead, and the log says why once.
class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(QString libraryFile = SecretServiceLibrary::defaultFile);
    ~SecretServiceKeychain() override;

    // Why no Secret Service answers on the session bus; nullopt when one does.
    static QCoro::Task<std::optional<QString>> unavailableReason(
        QString libraryFile = SecretServiceLibrary::defaultFile);

    struct State;

protected:
    QCoro::Task<KeychainCopyResult> copyItem(QString service, QString account) override;
    QCoro::Task<KeychainStatus> updateItem(QString service, QString account, QByteArray data) override;
    QCoro::Task<KeychainStatus> addItem(QString service, QString account, QByteArray data) override;
    QCoro::Task<KeychainStatus> removeItem(QString service, QString account) override;

private:
    std::shared_ptr<State> m_state;
};

} // namespace veltrane
