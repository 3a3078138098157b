#pragma once

#include "platform/KeychainItemQueue.h"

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
// unlock prompt for as long as it likes while the main thread runs on. The calls on one item run
// in the order they were made, each whole before the next begins (KeychainItemQueue), so a
// remove made after an update is never undone by it. A call still waiting when the keychain is
// destroyed throws Cancelled. Main thread only.
//
// Implementations give the item operations below; this class keeps their order.
class Keychain {
public:
    virtual ~Keychain() = default;
    Keychain(const Keychain &) = delete;
    Keychain &operator=(const Keychain &) = delete;

    QCoro::Task<KeychainCopyResult> copy(QString service, QString account);
    // Replaces the bytes of an existing item; itemNotFound, writing nothing, when there is none.
    QCoro::Task<KeychainStatus> update(QString service, QString account, QByteArray data);
    // Creates the item; failure when one already exists.
    QCoro::Task<KeychainStatus> add(QString service, QString account, QByteArray data);
    // itemNotFound when there was nothing to remove.
    QCoro::Task<KeychainStatus> remove(QString service, QString account);
    // Updates the item, or adds it when the update finds none, in one turn of the item: no other
    // call on it runs between the two. The update's status, or the add's after itemNotFound.
    QCoro::Task<KeychainStatus> updateOrAdd(QString service, QString account, QByteArray data);

protected:
    Keychain() = default;

    // Each is called while its item's turn is held, and only while the keychain exists; what
    // runs after their own waits must not touch the keychain object.
    virtual QCoro::Task<KeychainCopyResult> copyItem(QString service, QString account) = 0;
    virtual QCoro::Task<KeychainStatus> updateItem(QString service, QString account, QByteArray data) = 0;
    virtual QCoro::Task<KeychainStatus> addItem(QString service, QString account, QByteArray data) = 0;
    virtual QCoro::Task<KeychainStatus> removeItem(QString service, QString account) = 0;

private:
    // Destroyed after the implementation: calls waiting for a turn then end with Cancelled.
    KeychainItemQueue m_queue;
};

} // namespace veltrane
