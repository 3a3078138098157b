#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>

namespace veltrane::bench {

// The peers of the benchmark: ProPresenter stand-ins (answering polls) and Ontime WebSocket
// stand-ins (pushing state), all living on a thread of their own, so that the CPU they use can be
// told apart from the store's: cpuTime() is this thread's alone.
//
// Every method is called from the main thread; the stand-ins are made, driven and destroyed on
// their own thread.
class StandInThread {
public:
    StandInThread(int proPresenterCount, int ontimeCount);
    ~StandInThread();
    StandInThread(const StandInThread &) = delete;
    StandInThread &operator=(const StandInThread &) = delete;

    QStringList proPresenterEndpoints() const { return m_proPresenterEndpoints; }
    QStringList ontimeEndpoints() const { return m_ontimeEndpoints; }

    // Each Ontime stand-in pushes its running countdown and one auxiliary timer once a second,
    // the stand-ins a tenth of a second apart; stopPushing() ends it.
    void startPushing();
    void stopPushing();
    // Ontime stand-in `index` pushes its current timer at `seconds`, at once. The moment it sent
    // (steady clock) is lastPushTime() by the time the message can have arrived.
    void push(int index, double seconds);
    std::chrono::steady_clock::time_point lastPushTime() const;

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
    std::atomic<std::chrono::steady_clock::rep> m_pushedAt {0};
};

} // namespace veltrane::bench
