#pragma once

#include "platform/Clock.h"
#include "platform/PushRegistration.h"
#include "platform/RawEnum.h"
#include "platform/SharedTask.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace veltrane {

class HTTPSession;
class Keychain;
class SettingsStore;

// The push environment a build is made for: the announcement service keeps the two apart.
enum class OrvanePushEnvironment { development, production };

template <> struct RawValues<OrvanePushEnvironment> {
    static constexpr std::array cases {
        std::pair {OrvanePushEnvironment::development, std::string_view("development")},
        std::pair {OrvanePushEnvironment::production, std::string_view("production")},
    };
};

// The build's push environment: exactly "development" or "production"; anything else (the
// default build's empty text) means none, and the whole feature is off.
std::optional<OrvanePushEnvironment> readPushEnvironment(const QString &value);
// Two lower-case hexadecimal digits per byte.
QString lowercaseHex(const QByteArray &bytes);

// Announcements pushed by the maker's service. The user opts in; the object asks the push layer
// for permission and a device token and registers this installation with the service, and
// turning off sends a removal that is repeated at every refresh until the service confirms it.
// Every request carries a revision that rises strictly, and only the answer to the latest one
// changes the state. It also decides how a notice is shown while the application is in front.
//
// Main thread only (the presentation decision excepted). What the environment names must
// outlive the object; the object may be deleted while a request or the token wait is pending.
// The installation secret goes to the announcement service only and is never logged.
class OrvaneAppAnnouncements : public QObject, public PushNotificationDelegate {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    // The user-defaults keys.
    struct Keys {
        static inline const QString enabled = QStringLiteral("orvaneAnnouncements.enabled");
        static inline const QString revision = QStringLiteral("orvaneAnnouncements.revision");
        static inline const QString pendingRemoval = QStringLiteral("orvaneAnnouncements.pendingRemoval");
    };

    // The status lines.
    struct Status {
        static inline const QString connecting = QStringLiteral("Connecting\u2026");
        static inline const QString couldNotEnable = QStringLiteral("Could not enable announcements.");
        static inline const QString permissionRefused
            = QStringLiteral("Allow notifications for this app in the system\u2019s notification settings.");
        static inline const QString registrationFailed
            = QStringLiteral("The system could not register this device. Try again.");
        static inline const QString registered = QStringLiteral("This device is registered for announcements.");
        static inline const QString off = QStringLiteral("Announcements are off.");
        static inline const QString couldNotConnect
            = QStringLiteral("Could not connect to the announcement service. Try again.");
        static inline const QString couldNotConfirmRemoval = QStringLiteral("Could not confirm removal. Try again.");
    };

    // This installation's identity at the service, kept in the keychain, made once.
    struct Installation {
        QUuid id;
        // 64 lower-case hexadecimal digits.
        QString secret;

        // {"id": upper-case UUID, "secret": ...}.
        QByteArray toJSON() const;
        // Throws json::DecodingError.
        static Installation fromJSON(QByteArrayView bytes);
    };

    // The body of a registration (with a token) or a removal (without).
    struct Registration {
        QUuid id;
        QString secret;
        QString topic;
        OrvanePushEnvironment environment = OrvanePushEnvironment::production;
        std::optional<QString> token;
        qint64 revision = 0;

        // Compact JSON; "token" is null for a removal.
        QByteArray toJSON() const;
    };

    // What the build fixes.
    struct Configuration {
        // The raw "OrvanePushEnvironment" value.
        QString pushEnvironment;
        QString stagingHost;
        QString productionHost;
        // The application id: the topic, and the start of the keychain service; empty when the
        // program set none.
        QString applicationID;
        // Only a test names its own authorities; empty: the system's trust store.
        QList<QSslCertificate> trustedAuthorities {};

        // The build settings, with the given application id.
        static Configuration fromBuild(const QString &applicationID);
    };

    struct Environment {
        SettingsStore &preferences;
        Keychain &keychain;
        PushRegistration &push;
        Clock &clock;
        Configuration configuration;
    };

    static constexpr Duration tokenWait {15};
    static constexpr Duration requestTimeout {12};
    // The service answers 204 and nothing else confirms, so a body is at most a short error text:
    // a larger one (or one that decodes past it) ends the request as a failure.
    static constexpr qint64 answerLimit = 64 * 1024;
    static inline const QString installationAccount = QStringLiteral("installation");

    explicit OrvaneAppAnnouncements(Environment environment, QObject *parent = nullptr);
    ~OrvaneAppAnnouncements() override;

    // The application's one instance: made by the composition root with makeShared (a second
    // call returns the first instance), kept for the life of the process.
    static OrvaneAppAnnouncements &makeShared(Environment environment);
    static OrvaneAppAnnouncements &shared();

    std::optional<OrvanePushEnvironment> pushEnvironment() const;
    bool enabled() const { return m_enabled; }
    bool busy() const { return m_busy; }
    QString status() const { return m_status; }
    // The keychain service of the installation record.
    QString installationService() const;

    // Makes this object the push layer's notification delegate; done once at launch.
    void becomeNotificationDelegate();
    bool isNotificationDelegate() const;

    // The "Enable Announcements" action.
    QCoro::Task<void> enable();
    // The "Turn Off Announcements" action.
    QCoro::Task<void> disable();
    // On each activation of the application and from "Check Again".
    QCoro::Task<void> refresh();
    // The push layer's device token.
    QCoro::Task<void> receiveDeviceToken(QByteArray token);
    // Only while enabled: ends the pending registration with the push layer's reason, or the
    // failure status when it gives none.
    void failRegistration(const QString &reason = {});

    // Banner, list and sound for a notice whose user info holds "announcement_id"; else none.
    // Reads only the notice.
    static PushPresentationOptions foregroundPresentation(const PushNotice &notice);
    PushPresentationOptions presentationOptions(const PushNotice &notice) const override
    {
        return foregroundPresentation(notice);
    }

Q_SIGNALS:
    void enabledChanged();
    void busyChanged();
    void statusChanged();
    void becameNotificationDelegate();

private:
    // The installation record, made and stored when there is none; none when the keychain fails.
    QCoro::Task<std::optional<Installation>> loadInstallation();
    void beginDeviceRegistration();
    QCoro::Task<void> postRegistration(std::optional<QString> token);
    static QCoro::Task<void> runRegistrationTimeout(QPointer<OrvaneAppAnnouncements> self, CancellationToken token);
    void cancelTimeout();

    void setEnabled(bool enabled);
    void setBusy(bool busy);
    void setStatus(const QString &status);

    Environment m_environment;
    std::unique_ptr<HTTPSession> m_session;
    bool m_enabled = false;
    bool m_busy = false;
    QString m_status;
    SharedTask<void> m_timeout;
};

} // namespace veltrane
