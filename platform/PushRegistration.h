#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace veltrane {

// Registration of this device for pushed notices: the device token goes to the announcements
// object, which sends it to the maker's service. Main thread only.
class PushRegistration : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PushRegistration() override = default;

    // False where the build has no push environment: announcements then stay off.
    virtual bool isConfigured() const = 0;
    // Asks for a device token; the answer is one of the two signals.
    virtual void registerForRemoteNotifications() = 0;

Q_SIGNALS:
    void registered(const QByteArray &deviceToken);
    void registrationFailed(const QString &error);
};

} // namespace veltrane
