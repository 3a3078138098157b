#pragma once

#include "platform/KeepAwake.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include <cstdint>
#include <memory>

class QObject;

namespace veltrane {

// KeepAwake on systemd-logind: begin() asks the manager for an "idle" inhibitor lock in "block"
// mode (only idle: a user who suspends on purpose still can), and the descriptor logind returns
// is the lock, held until end() closes it. The call is asynchronous: a descriptor that arrives
// after end(), or for an earlier begin(), is closed at once. Without a bus or without logind
// the request fails quietly and nothing else happens. The application passes the system bus.
class LogindKeepAwake final : public KeepAwake {
public:
    explicit LogindKeepAwake(QDBusConnection bus);
    ~LogindKeepAwake() override;

    LogindKeepAwake(const LogindKeepAwake &) = delete;
    LogindKeepAwake &operator=(const LogindKeepAwake &) = delete;

    void begin(const QString &reason) override;
    void end() override;
    bool isHeld() const override { return m_held; }

private:
    QDBusConnection m_bus;
    bool m_held = false;
    // Counts begin() and end(), so a late answer knows whether it is still wanted.
    std::uint64_t m_generation = 0;
    QDBusUnixFileDescriptor m_lock;
    // Receives the answers; pending ones die with it.
    std::unique_ptr<QObject> m_context;
};

} // namespace veltrane
