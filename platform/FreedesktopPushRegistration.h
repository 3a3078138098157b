#pragma once

#include "platform/PushRegistration.h"

#include <QDBusConnection>

namespace veltrane {

// The push layer on Linux. Notices go to the desktop's notification service
// (org.freedesktop.Notifications on the session bus), and permission is granted exactly when
// that service answers. There is no push service for this application on Linux, so a request
// for a device token always ends in registrationFailed(), on the next turn of the event loop.
class FreedesktopPushRegistration final : public PushRegistration {
    Q_OBJECT

public:
    explicit FreedesktopPushRegistration(QDBusConnection bus, QObject *parent = nullptr);

    QCoro::Task<PushAuthorization> requestAuthorization() override;
    QCoro::Task<PushAuthorizationStatus> authorizationStatus() override;
    void registerForRemoteNotifications() override;
    void present(const PushNotice &notice, PushPresentationOptions options) override;

private:
    // Whether the notification service answers its server-information call.
    QCoro::Task<bool> serviceAnswers();

    QDBusConnection m_bus;
};

} // namespace veltrane
