#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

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
// holding arbitrary bytes. Every call is asynchronous: the keychain may wait on a daemon or an
// unlock prompt for as long as it likes while the main thread runs on. A call still waiting when
// the keychain is destroyed throws Cancelled. Main thread only.
class Keychain {
public:
    virtual ~Keychain() = default;
    Keychain(const Keychain &) = delete;
    Keychain &operator=(const Keychain &) = delete;

    virtual QCoro::Task<KeychainCopyResult> copy(QString service, QString account) = 0;
    // Replaces the bytes of an existing item; itemNotFound, writing nothing, when there is none.
    virtual QCoro::Task<KeychainStatus> update(QString service, QString account, QByteArray data) = 0;
    // Creates the item; failure when one already exists.
    virtual QCoro::Task<KeychainStatus> add(QString service, QString account, QByteArray data) = 0;
    // itemNotFound when there was nothing to remove.
    virtual QCoro::Task<KeychainStatus> remove(QString service, QString account) = 0;

protected:
    Keychain() = default;
};

} // namespace veltrane
