#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

// The Resi Studio sign-in as the application model and the store's connections see it. Main
// thread only.
class ResiStudioAccount : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ResiStudioAccount() override = default;

    // Present while signed in.
    virtual std::optional<QString> customerID() const = 0;
    // Replaced on every change of the sign-in.
    virtual QUuid revision() const = 0;
    // When no customer is known, loads the stored credential (errors ignored) and, when it is
    // valid, signs in with it. Reads the keychain only.
    virtual void restoreSavedCredential() = 0;

Q_SIGNALS:
    void revisionChanged(const QUuid &revision);
};

// Until the Resi account is built: never signed in, with a revision of its own that never changes.
class ResiStudioAccountStandIn final : public ResiStudioAccount {
    Q_OBJECT

public:
    using ResiStudioAccount::ResiStudioAccount;

    std::optional<QString> customerID() const override { return std::nullopt; }
    QUuid revision() const override { return m_revision; }
    void restoreSavedCredential() override { }

private:
    QUuid m_revision = QUuid::createUuid();
};

} // namespace veltrane
