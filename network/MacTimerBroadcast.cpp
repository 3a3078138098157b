#include "network/MacTimerBroadcast.h"

namespace veltrane {

MacTimerBroadcast::MacTimerBroadcast(SettingsStore &, QObject *parent)
    : QObject(parent)
{
}

void MacTimerBroadcast::attach(
    TimerStore &store, MacLocalTimers *localTimers, std::optional<quint16> port, bool advertise)
{
    m_attachment = Attachment {&store, localTimers, port, advertise};
    Q_EMIT attached();
}

void MacTimerBroadcast::shutdown()
{
    m_attachment.reset();
    m_shutDown = true;
    Q_EMIT shutDown();
}

} // namespace veltrane
