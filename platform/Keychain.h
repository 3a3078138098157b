#pragma once

#include <QByteArray>
#include <QString>

namespace veltrane {

// What a keychain call answered. Only "nothing there" is told apart from other failures; a
// Secret Service that does not answer at all is a failure like any other.
enum class KeychainStatus {
    success,
    itemNotFound,
    failure,
};

struct KeychainCopyResult {
    KeychainStatus status = KeychainStatus::failure;
    // The item's bytes when status is success, else empty.
    QByteArray data;
};

// The user's keychain of generic-password items, each addressed by a service and an account and
// holding arbitrary bytes. Calls block until the keychain answers. Main thread only.
class Keychain {
public:
    virtual ~Keychain() = default;
    Keychain(const Keychain &) = delete;
    Keychain &operator=(const Keychain &) = delete;

    virtual KeychainCopyResult copy(const QString &service, const QString &account) = 0;
    // Replaces the bytes of an existing item; itemNotFound, writing nothing, when there is none.
    virtual KeychainStatus update(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Creates the item; failure when one already exists.
    virtual KeychainStatus add(const QString &service, const QString &account, const QByteArray &data) = 0;
    // itemNotFound when there was nothing to remove.
    virtual KeychainStatus remove(const QString &service, const QString &account) = 0;

protected:
    Keychain() = default;
};

} // namespace veltrane
