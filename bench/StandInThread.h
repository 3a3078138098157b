#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace veltrane::bench {

// The peers of the benchmark: ProPresenter stand-ins (answering polls) and Ontime WebSocket
// stand-ins (pushing state), all living on a thread of their own, so that the CPU they use can be
// told apart from the store's: cpuTime() is this thread's alone.
//
// Every method is called from the main thread; the stand-ins are made, driven and destroyed on
// their own thread.
class StandInThread {
public:
    // `timersPerProPresenter`: 0 for the fixtures' three timers, or that many running ones.
    StandInThread(int proPresenterCount, int ontimeCount, int timersPerProPresenter = 0);
    ~StandInThread();
    StandInThread(const StandInThread &) = delete;
    StandInThread &operator=(const StandInThread &) = delete;

    QStringList proPresenterEndpoints() const { return m_proPresenterEndpoints; }
    QStringList ontimeEndpoints() const { return m_ontimeEndpoints; }

    // Each Ontime stand-in pushes its running countdown and one auxiliary timer once a second,
    // the stand-ins a tenth of a second apart; stopPushing() ends it.
    void startPushing();
    void stopPushing();
    // One push of the running load: which stand-in, the current timer's seconds, and when it
    // was sent (steady clock).
    struct Push {
        int index = 0;
        double seconds = 0;
        std::chrono::steady_clock::time_point sentAt;
    };
    // The pushes sent since the last call.
    QList<Push> takePushes();

    std::chrono::nanoseconds cpuTime() const;

private:
    struct Peers;

    void runThere(const std::function<void()> &work, bool wait = true);

    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread
    Peers *m_peers = nullptr; // made and destroyed on m_thread
    clockid_t m_cpuClock {};
    QStringList m_proPresenterEndpoints;
    QStringList m_ontimeEndpoints;
    std::mutex m_pushesLock;
    QList<Push> m_pushes; // guarded by m_pushesLock
};

} // namespace veltrane::bench
