/*
 * Turns logind's signals into woke(), or forwards woke() from a fallback monitor. The constructor
 * subscribes to the sleep signal, then asks for the session; the answer settles m_mode and, on
 * success, adds the subscription to the session's property changes. Until that answer arrives the
 * mode stays starting, though sleep signals are already handled.
 */
#include "platform/LogindWakeMonitor.h"
#include "platform/Logind.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace veltrane {

namespace {

// Property changes are signalled on this shared interface, not on the session's own, so the slot
// has to check which interface its first argument names.
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

LogindWakeMonitor::LogindWakeMonitor(
    QDBusConnection bus, Clock &clock, std::function<MonotonicClockPair()> readClocks, QObject *parent)
    : WakeMonitor(parent)
    , m_bus(std::move(bus))
    , m_clock(clock)
    , m_readClocks(std::move(readClocks))
{
    if (!m_bus.isConnected()) {
        useFallback();
        return;
    }
    // Subscribed before the question, so no wake between the two is missed.
    m_bus.connect(logind::service, logind::managerPath, logind::managerInterface, QStringLiteral("PrepareForSleep"),
        this, SLOT(onPrepareForSleep(bool)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        logind::service, logind::managerPath, logind::managerInterface, QStringLiteral("GetSession"));
    call << QStringLiteral("auto");
    // The watcher is a child of the monitor, so an answer still pending when the monitor goes
    // never reaches the lambda that captured it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        if (reply.isError()) {
            // logind's own errors (no session for this process) mean logind is there and its
            // sleep signal still comes; any other error means nobody answers for logind.
            if (reply.error().name().startsWith(logind::service + u'.'))
                m_mode = Mode::logind;
            else
                useFallback();
            return;
        }
        m_mode = Mode::logind;
        m_sessionPath = reply.value().path();
        m_bus.connect(logind::service, m_sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
            SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    });
}

LogindWakeMonitor::~LogindWakeMonitor() = default;

void LogindWakeMonitor::onPrepareForSleep(bool start)
{
    if (!start)
        Q_EMIT woke();
}

void LogindWakeMonitor::onSessionPropertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    Q_UNUSED(invalidated)
    const auto active = changed.constFind(QStringLiteral("Active"));
    // The map holds just the properties that changed, so a missing Active means no news of it, and
    // false means the session was left.
    if (interface == logind::sessionInterface && active != changed.constEnd() && active->toBool())
        Q_EMIT woke();
}

void LogindWakeMonitor::useFallback()
{
    m_mode = Mode::fallback;
    auto *fallback = new SuspendedTimeWakeMonitor(m_clock, m_readClocks, this);
    // The fallback is a child of this monitor, and its signal is passed straight on, so listeners
    // need not know the mode.
    connect(fallback, &WakeMonitor::woke, this, &WakeMonitor::woke);
}

} // namespace veltrane
