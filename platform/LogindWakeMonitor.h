#pragma once

#include "platform/SuspendedTimeWakeMonitor.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

namespace veltrane {

// The wake monitor on systemd-logind: woke() when the manager's PrepareForSleep says the sleep
// is over (false), and when this user's session ("auto": the caller's session, else the user's
// graphical one) becomes Active again. When the bus is not connected or logind does not answer,
// it reports through a SuspendedTimeWakeMonitor instead. The application passes the system bus.
// The bus drops its subscriptions when the monitor goes; from its own signal it is deleted with
// deleteLater() only.
class LogindWakeMonitor final : public WakeMonitor {
    Q_OBJECT

public:
    enum class Mode {
        // Asking logind for the session.
        starting,
        logind,
        fallback,
    };

    LogindWakeMonitor(QDBusConnection bus, Clock &clock,
        std::function<MonotonicClockPair()> readClocks = readMonotonicClockPair, QObject *parent = nullptr);
    ~LogindWakeMonitor() override;

    Mode mode() const { return m_mode; }

private Q_SLOTS:
    // Slots by name: QDBusConnection::connect takes the old-style signature.
    void onPrepareForSleep(bool start);
    void onSessionPropertiesChanged(
        const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void useFallback();

    QDBusConnection m_bus;
    Clock &m_clock;
    std::function<MonotonicClockPair()> m_readClocks;
    Mode m_mode = Mode::starting;
    QString m_sessionPath;
};

} // namespace veltrane
