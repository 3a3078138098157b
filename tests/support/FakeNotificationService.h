#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace veltrane::testing {

// A stand-in desktop notification service (org.freedesktop.Notifications) on a test's private bus
// (tests/support/PrivateBus.h): it answers GetServerInformation and records every Notify. Its
// names are spelled out here, not shared with the code under test.
class FakeNotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    // Takes the name on `bus`; isServing() tells whether it could.
    explicit FakeNotificationService(QDBusConnection bus);
    ~FakeNotificationService() override;

    bool isServing() const { return m_serving; }
    const QList<Notice> &notices() const { return m_notices; }

public Q_SLOTS:
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    uint Notify(const QString &appName, uint replacesID, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);

private:
    QDBusConnection m_bus;
    bool m_serving = false;
    QList<Notice> m_notices;
};

} // namespace veltrane::testing
