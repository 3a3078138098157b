#pragma once

#include <QByteArray>
#include <QFlags>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace veltrane {

// The answer to a request for permission to show notices.
enum class PushAuthorization {
    granted,
    refused,
    // The request itself failed (no answer at all), which is not a refusal.
    failed,
};

// What the notification settings say of this application.
enum class PushAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

// How a notice shows while the application is in front; none: not at all.
enum class PushPresentationOption { banner = 0x1, list = 0x2, sound = 0x4 };
Q_DECLARE_FLAGS(PushPresentationOptions, PushPresentationOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushPresentationOptions)

// One pushed notice: its texts and the service's user info.
struct PushNotice {
    QString title;
    QString body;
    QVariantMap userInfo;
};

// Decides how a notice that arrives while the application is in front is shown. May be asked
// from any thread: it must read only the notice.
class PushNotificationDelegate {
public:
    virtual ~PushNotificationDelegate() = default;
    virtual PushPresentationOptions presentationOptions(const PushNotice &notice) const = 0;
};

// The platform's notification centre and push registration: permission to show notices, the
// device token for pushed notices, and showing a notice while the application is in front.
// Main thread only.
class PushRegistration : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PushRegistration() override = default;

    // Asks for permission to show notices with alerts and sounds.
    virtual QCoro::Task<PushAuthorization> requestAuthorization() = 0;
    virtual QCoro::Task<PushAuthorizationStatus> authorizationStatus() = 0;
    // Asks for a device token; the answer comes later, as one of the two signals.
    virtual void registerForRemoteNotifications() = 0;
    // Shows `notice` with `options` (nothing with no option).
    virtual void present(const PushNotice &notice, PushPresentationOptions options) = 0;

    // The delegate asked about notices that arrive while the application is in front; it must
    // outlive this object or be replaced first.
    void setNotificationDelegate(const PushNotificationDelegate *delegate) { m_delegate = delegate; }
    const PushNotificationDelegate *notificationDelegate() const { return m_delegate; }

    // A notice arrived while the application is in front: shown as the delegate decides, and not
    // at all without a delegate.
    void receiveInForeground(const PushNotice &notice)
    {
        if (m_delegate)
            present(notice, m_delegate->presentationOptions(notice));
    }

Q_SIGNALS:
    void registered(const QByteArray &deviceToken);
    void registrationFailed(const QString &error);

private:
    const PushNotificationDelegate *m_delegate = nullptr;
};

} // namespace veltrane
