/*
 * Ties one asynchronous Inhibit call to each begin() that takes hold, and keeps the descriptor it
 * returns in m_lock. Both begin() and end() raise m_generation, and the reply handler compares it
 * with the number it captured before storing anything. The hold itself is recorded without waiting
 * for the bus.
 */
#include "platform/LogindKeepAwake.h"
#include "platform/Logind.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>

namespace veltrane {

LogindKeepAwake::LogindKeepAwake(QDBusConnection bus)
    : m_bus(std::move(bus))
    , m_context(std::make_unique<QObject>())
{
}

LogindKeepAwake::~LogindKeepAwake() = default;

void LogindKeepAwake::begin(const QString &reason)
{
    if (m_held)
        return;
    m_held = true;
    // With begin(), end(), begin() the counter goes 1, 2, 3: the first answer carries 1 and is
    // dropped, the second carries 3 and is kept.
    const std::uint64_t generation = ++m_generation;
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        logind::service, logind::managerPath, logind::managerInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Veltrane") << reason << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
        [this, generation](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
            // An error (no logind, no permission) leaves the machine as it is, and says nothing.
            // A stale descriptor closes when the reply goes.
            if (reply.isError() || generation != m_generation)
                return;
            m_lock = reply.value();
        });
}

void LogindKeepAwake::end()
{
    if (!m_held)
        return;
    m_held = false;
    ++m_generation;
    m_lock = QDBusUnixFileDescriptor();
}

} // namespace veltrane
