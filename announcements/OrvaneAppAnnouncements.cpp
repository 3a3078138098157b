#include "announcements/OrvaneAppAnnouncements.h"

namespace veltrane {

OrvaneAppAnnouncements::OrvaneAppAnnouncements(QObject *parent)
    : QObject(parent)
{
}

OrvaneAppAnnouncements &OrvaneAppAnnouncements::shared()
{
    static OrvaneAppAnnouncements *const instance = new OrvaneAppAnnouncements();
    return *instance;
}

void OrvaneAppAnnouncements::becomeNotificationDelegate()
{
    m_notificationDelegate = true;
    Q_EMIT becameNotificationDelegate();
}

QCoro::Task<void> OrvaneAppAnnouncements::refresh()
{
    ++m_forwarded.refreshes;
    co_return;
}

QCoro::Task<void> OrvaneAppAnnouncements::receiveDeviceToken(QByteArray token)
{
    m_forwarded.deviceTokens.append(token);
    co_return;
}

void OrvaneAppAnnouncements::failRegistration()
{
    ++m_forwarded.registrationFailures;
    if (!m_enabled)
        return;
    m_busy = false;
    m_status = registrationFailedText;
    Q_EMIT busyChanged();
    Q_EMIT statusChanged();
}

} // namespace veltrane
