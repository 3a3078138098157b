#include "bench/StandInThread.h"

#include "tests/readers/ProPresenterStandIn.h"
#include "tests/support/StubWebSocketServer.h"

#include <QHostAddress>
#include <QTimer>
#include <QUuid>

#include <pthread.h>

#include <list>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace veltrane::bench {

namespace {

// One Ontime "poll" message: the current event's countdown and one auxiliary timer, running.
QString ontimeState(double seconds, double auxiliarySeconds)
{
    // The message carries whole milliseconds: 3599 s is sent as 3599000.
    return uR"({"type":"poll","payload":{"timer":{"current":%1,"playback":"play"},)"
           uR"("auxtimer1":{"current":%2,"playback":"play"}}})"_s.arg(qint64(seconds * 1000))
               .arg(qint64(auxiliarySeconds * 1000));
}

// ProPresenter's timer list and their current values: `count` countdowns, all running.
std::pair<QByteArray, QByteArray> proPresenterTimers(int count)
{
    // Both arrays carry the same id object for a timer, so a value can be matched to its entry.
    // Timer i stands at 10 + i minutes: the first at 10:00, the 64th at 73:00. A count of 0 gives
    // two empty arrays.
    QByteArray list = "[";
    QByteArray current = "[";
    for (int i = 0; i < count; ++i) {
        const QByteArray separator = i == 0 ? "" : ",";
        const QByteArray id = R"("id":{"uuid":")" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper()
            + R"(","name":"Countdown )" + QByteArray::number(i + 1) + R"(","index":)" + QByteArray::number(i) + "}";
        list += separator + "{" + id + R"(,"allows_overrun":true})";
        current += separator + "{" + id + R"(,"time":")" + QByteArray::number(10 + i) + R"(:00","state":"running"})";
    }
    return {list + "]", current + "]"};
}

} // namespace

// Lists keep their elements in place as they grow, which the references captured in startPushing()
// rely on. The pushers come last and so are destroyed first, before the servers they send through.
struct StandInThread::Peers {
    std::list<testing::ProPresenterStandIn> proPresenters;
    std::list<testing::StubWebSocketServer> ontimes;
    std::list<QTimer> pushers;
};

StandInThread::StandInThread(int proPresenterCount, int ontimeCount, int timersPerProPresenter)
{
    m_thread.setObjectName(u"stand-ins"_s);
    m_thread.start();
    m_context = new QObject;
    // From here on, calls queued to the context run on m_thread.
    m_context->moveToThread(&m_thread);
    bool listening = true;
    runThere([&] {
        pthread_getcpuclockid(pthread_self(), &m_cpuClock);
        m_peers = new Peers;
        for (int i = 0; i < proPresenterCount; ++i) {
            auto &standIn = m_peers->proPresenters.emplace_back(QHostAddress(u"192.168.77.4"_s));
            listening = listening && standIn.isListening();
            if (timersPerProPresenter > 0) {
                const auto [list, current] = proPresenterTimers(timersPerProPresenter);
                standIn.setBody(testing::ProPresenterStandIn::timersPath, testing::ProPresenterStandIn::asSent(list));
                standIn.setBody(
                    testing::ProPresenterStandIn::currentPath, testing::ProPresenterStandIn::asSent(current));
            }
            m_proPresenterEndpoints.append(standIn.endpoint());
        }
        for (int i = 0; i < ontimeCount; ++i) {
            auto &server = m_peers->ontimes.emplace_back(QHostAddress(u"192.168.77.5"_s));
            server.requirePath(u"/ws"_s);
            listening = listening && server.isListening();
            m_ontimeEndpoints.append(u"http://192.168.77.5:%1"_s.arg(server.port()));
        }
    });
    if (!listening)
        throw std::runtime_error("a stand-in cannot listen: run inside tests/run-in-netns.sh");
}

StandInThread::~StandInThread()
{
    // A QTimer must be stopped on its own thread, so the peers go while that thread's event loop
    // still runs. Only then is the thread ended, and wait() makes sure of that before m_thread is
    // destroyed.
    runThere([this] {
        delete m_peers;
        delete m_context;
    });
    m_thread.quit();
    m_thread.wait();
}

// A waiting call from m_thread itself would deadlock. Without waiting, the work must not refer to
// the caller's locals, which may be gone when it runs.
void StandInThread::runThere(const std::function<void()> &work, bool wait)
{
    QMetaObject::invokeMethod(m_context, work, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void StandInThread::startPushing()
{
    runThere([this] {
        int offset = 0;
        for (auto &server : m_peers->ontimes) {
            QTimer &timer = m_peers->pushers.emplace_back();
            timer.setTimerType(Qt::PreciseTimer);
            const int index = offset;
            QObject::connect(&timer, &QTimer::timeout, m_context, [this, &server, index, tick = 0]() mutable {
                const double seconds = 3600 - tick;
                {
                    // The push is logged before it is sent, so its time includes the sending. The
                    // lock is released first, so takePushes() never waits for the socket.
                    const std::lock_guard lock(m_pushesLock);
                    m_pushes.append({index, seconds, std::chrono::steady_clock::now()});
                }
                server.sendText(ontimeState(seconds, 900 - tick));
                ++tick;
            });
            QTimer::singleShot(std::chrono::milliseconds(100 * offset++), &timer, [&timer] { timer.start(1000); });
        }
    });
}

void StandInThread::stopPushing()
{
    runThere([this] { m_peers->pushers.clear(); });
}

QList<StandInThread::Push> StandInThread::takePushes()
{
    const std::lock_guard lock(m_pushesLock);
    // Hands over the log and leaves it empty in one locked step, so no push is lost or returned
    // twice.
    return std::exchange(m_pushes, {});
}

std::chrono::nanoseconds StandInThread::cpuTime() const
{
    timespec time {};
    clock_gettime(m_cpuClock, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace veltrane::bench
