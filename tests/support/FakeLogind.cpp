/*
 * Answers logind's manager calls on a test bus, using pipes to follow the life of each lock.
 * Inhibit keeps the read end and hands the write end to the caller, so a hang-up on the read end
 * tells isReleased() that the lock is gone. While holding is set, calls and their write ends queue
 * side by side until answerHeldInhibits() replies.
 */
#include "tests/support/FakeLogind.h"

#include <QVariantMap>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace veltrane::testing {

namespace {

const QString managerPath = QStringLiteral("/org/freedesktop/login1");

} // namespace

FakeLogind::FakeLogind(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    m_serving = m_bus.isConnected() && m_bus.registerService(QStringLiteral("org.freedesktop.login1"))
        && m_bus.registerObject(managerPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
}

FakeLogind::~FakeLogind()
{
    if (m_serving) {
        m_bus.unregisterObject(managerPath);
        m_bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    }
    for (const Inhibition &inhibition : std::as_const(m_inhibitions))
        ::close(inhibition.readEnd);
    // Only write ends of calls never answered are left here; answered ones were closed and dropped
    // from the list.
    for (const int fd : std::as_const(m_heldWriteEnds))
        ::close(fd);
}

bool FakeLogind::isReleased(qsizetype index) const
{
    pollfd watch {m_inhibitions.at(index).readEnd, POLLIN, 0};
    // The zero timeout makes this a check, not a wait. An open write end, a held one included,
    // prevents POLLHUP.
    return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLHUP);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(
    const QString &what, const QString &who, const QString &why, const QString &mode)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("pipe"));
        return {};
    }
    m_inhibitions.append({what, who, why, mode, ends[0]});
    if (m_holding) {
        // Keeps Qt from replying with the empty descriptor returned below; the stored message is
        // what the later reply is built from.
        setDelayedReply(true);
        m_heldInhibits.append(message());
        m_heldWriteEnds.append(ends[1]);
        return {};
    }
    // The reply keeps its own copy of the descriptor.
    QDBusUnixFileDescriptor lock(ends[1]);
    ::close(ends[1]);
    return lock;
}

void FakeLogind::answerHeldInhibits()
{
    for (qsizetype i = 0; i < m_heldInhibits.size(); ++i) {
        // The descriptor object duplicates the write end, so ours must be closed afterwards or the
        // lock would never read as released.
        m_bus.send(
            m_heldInhibits.at(i).createReply(QVariant::fromValue(QDBusUnixFileDescriptor(m_heldWriteEnds.at(i)))));
        ::close(m_heldWriteEnds.at(i));
    }
    m_heldInhibits.clear();
    m_heldWriteEnds.clear();
}

QDBusObjectPath FakeLogind::GetSession(const QString &id)
{
    ++m_getSessionCalls;
    if (id != QStringLiteral("auto")) {
        sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), id);
        return {};
    }
    return QDBusObjectPath(sessionPath);
}

void FakeLogind::emitPrepareForSleep(bool start)
{
    Q_EMIT PrepareForSleep(start);
}

void FakeLogind::emitSessionActive(bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap {{QStringLiteral("Active"), active}}
           << QStringList();
    m_bus.send(signal);
}

} // namespace veltrane::testing
