#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace veltrane {

// Announcements from the maker, pushed to this device. For now a stand-in that is never
// configured (no push environment), so announcements stay off and nothing is sent anywhere. It
// keeps what the application forwards to it, so the shell's forwarding can be followed. Main
// thread only.
class OrvaneAppAnnouncements : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    static inline const QString registrationFailedText
        = QStringLiteral("Apple could not register this device. Try again.");

    // What the application forwarded so far.
    struct Forwarded {
        int refreshes = 0;
        QList<QByteArray> deviceTokens;
        int registrationFailures = 0;
    };

    explicit OrvaneAppAnnouncements(QObject *parent = nullptr);

    // The one instance of the application, made on first use.
    static OrvaneAppAnnouncements &shared();

    // False: this build has no push environment.
    bool isConfigured() const { return false; }
    bool enabled() const { return m_enabled; }
    bool busy() const { return m_busy; }
    QString status() const { return m_status; }

    // Presents notices while the application is in front; set once at launch.
    void becomeNotificationDelegate();
    bool isNotificationDelegate() const { return m_notificationDelegate; }

    // Registers for notices, or switches announcements off, when configured and not busy.
    QCoro::Task<void> refresh();
    // Posts the device's registration when configured and enabled.
    QCoro::Task<void> receiveDeviceToken(QByteArray token);
    // Only while enabled: ends the pending registration with the failure status.
    void failRegistration();

    const Forwarded &forwarded() const { return m_forwarded; }

Q_SIGNALS:
    void enabledChanged();
    void busyChanged();
    void statusChanged();
    void becameNotificationDelegate();

private:
    bool m_enabled = false;
    bool m_busy = false;
    QString m_status;
    bool m_notificationDelegate = false;
    Forwarded m_forwarded;
};

} // namespace veltrane
