#include "network/MacTimerBroadcast.h"

#include "platform/ComputerName.h"
#include "platform/SettingsStore.h"

namespace veltrane {

MacTimerBroadcast::MacTimerBroadcast(SettingsStore &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_automaticallySharesAll(defaults.boolean(automaticallySharesAllKey).value_or(true))
    , m_hostName(systemComputerName())
{
}

void MacTimerBroadcast::setSelected(QSet<QString> selected)
{
    if (selected == m_selected)
        return;
    m_selected = std::move(selected);
    Q_EMIT changed();
}

void MacTimerBroadcast::setAutomaticallySharesAll(bool on)
{
    if (on == m_automaticallySharesAll)
        return;
    m_automaticallySharesAll = on;
    m_defaults.setBoolean(automaticallySharesAllKey, on);
    m_error.reset();
    Q_EMIT changed();
}

void MacTimerBroadcast::attach(
    TimerStore &store, BuiltInTimerList *localTimers, std::optional<quint16> port, bool advertise)
{
    m_attachment = Attachment {&store, localTimers, port, advertise};
    Q_EMIT attached();
}

void MacTimerBroadcast::shutdown()
{
    m_attachment.reset();
    m_shutDown = true;
    stop();
    Q_EMIT shutDown();
}

void MacTimerBroadcast::start(TimerStore &, std::optional<quint16>, bool) { }

void MacTimerBroadcast::stop() { }

void MacTimerBroadcast::retry()
{
    m_error.reset();
    Q_EMIT changed();
}

QList<WatchTimerSnapshot> MacTimerBroadcast::shareableSnapshots(TimerStore &) const
{
    return {};
}

QList<URL> MacTimerBroadcast::viewerURLs() const
{
    return {};
}

} // namespace veltrane
