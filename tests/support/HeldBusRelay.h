#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

namespace veltrane::testing {

// A relay in front of a D-Bus bus (the test run's session bus, with its gnome-keyring): a client
// that connects to address() talks to the bus through it. hold() keeps back what the bus sends
// for a while, so every answer, the Secret Service's included, comes that much later, as from a
// slow daemon or an unanswered unlock prompt. The relay runs on a thread of its own, so it keeps
// relaying whatever the test's main thread does.
class HeldBusRelay {
public:
    // `busAddress` is the bus's own address (a unix socket: path= or abstract=).
    explicit HeldBusRelay(const QString &busAddress);
    ~HeldBusRelay();

    HeldBusRelay(const HeldBusRelay &) = delete;
    HeldBusRelay &operator=(const HeldBusRelay &) = delete;

    // False when the bus's address is not a unix socket or the relay could not listen.
    bool isRunning() const { return m_listener >= 0; }
    QString address() const;

    // Nothing the bus sends reaches a client until `duration` from now has passed.
    void hold(std::chrono::milliseconds duration);

private:
    void run();

    QTemporaryDir m_folder;
    QByteArray m_busPath;
    bool m_busAbstract = false;
    int m_listener = -1;
    std::atomic<bool> m_stopping {false};
    std::atomic<std::chrono::steady_clock::rep> m_heldUntil {0};
    std::thread m_thread;
};

} // namespace veltrane::testing
