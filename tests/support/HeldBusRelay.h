#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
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

    // The relay in front of the test run's session bus, made on first call and kept for the rest
    // of the process, whose session bus address it becomes. libsecret keeps the first session bus
    // it reached for the whole process, so a test that holds the keyring must come before every
    // other keychain use of its executable. Null without a session bus with a keyring.
    static HeldBusRelay *sessionBus();
    // sessionBus() once a Secret Service answers through it; else null, and `whyNot` says why.
    static HeldBusRelay *sessionKeyring(QString &whyNot);

    // Runs `step`, which returns once the answers it waits for came, while the bus is held for
    // `duration`; expects that they did wait and that the main thread's timers fired all along.
    void expectMainThreadRunsWhileHeld(std::chrono::milliseconds duration, const std::function<void()> &step);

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
