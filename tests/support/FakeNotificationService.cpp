/*
 * Claims the desktop notification name and path on a test bus and stores what each Notify call
 * carried, giving both back on destruction if they were obtained.
 */
#include "tests/support/FakeNotificationService.h"

namespace veltrane::testing {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

FakeNotificationService::FakeNotificationService(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    m_serving = m_bus.isConnected() && m_bus.registerService(serviceName)
        && m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots);
}

FakeNotificationService::~FakeNotificationService()
{
    if (m_serving) {
        m_bus.unregisterObject(objectPath);
        m_bus.unregisterService(serviceName);
    }
}

// The reference parameters travel as further output values of the D-Bus reply, after the returned
// name.
QString FakeNotificationService::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Veltrane tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

uint FakeNotificationService::Notify(const QString &appName, uint, const QString &, const QString &summary,
    const QString &body, const QStringList &, const QVariantMap &hints, int)
{
    m_notices.append({appName, summary, body, hints});
    // The list's new size serves as the id: 1 for the first notice, 2 for the second. A
    // replacement request is appended like any other.
    return uint(m_notices.size());
}

} // namespace veltrane::testing
