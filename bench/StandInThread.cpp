#include "bench/StandInThread.h"

#include "tests/readers/ProPresenterStandIn.h"
#include "tests/support/StubWebSocketServer.h"

#include <QHostAddress>
#include <QTimer>

#include <pthread.h>

#include <list>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace veltrane::bench {

namespace {

// One Ontime "poll" message: the current event's countdown and one auxiliary timer, running.
QString ontimeState(double seconds, double auxiliarySeconds)
{
    return uR"({"type":"poll","payload":{"timer":{"current":%1,"playback":"play"},)"
           uR"("auxtimer1":{"current":%2,"playback":"play"}}})"_s.arg(qint64(seconds * 1000))
               .arg(qint64(auxiliarySeconds * 1000));
}

} // namespace

struct StandInThread::Peers {
    std::list<testing::ProPresenterStandIn> proPresenters;
    std::list<testing::StubWebSocketServer> ontimes;
    std::list<QTimer> pushers;
};

StandInThread::StandInThread(int proPresenterCount, int ontimeCount)
{
    m_thread.setObjectName(u"stand-ins"_s);
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    bool listening = true;
    runThere([&] {
        pthread_getcpuclockid(pthread_self(), &m_cpuClock);
        m_peers = new Peers;
        for (int i = 0; i < proPresenterCount; ++i) {
            auto &standIn = m_peers->proPresenters.emplace_back(QHostAddress(u"192.168.77.4"_s));
            listening = listening && standIn.isListening();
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
    runThere([this] {
        delete m_peers;
        delete m_context;
    });
    m_thread.quit();
    m_thread.wait();
}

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
            QObject::connect(&timer, &QTimer::timeout, m_context, [&server, tick = 0]() mutable {
                server.sendText(ontimeState(3600 - tick, 900 - tick));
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

void StandInThread::push(int index, double seconds)
{
    runThere(
        [this, index, seconds] {
            auto server = m_peers->ontimes.begin();
            std::advance(server, index);
            m_pushedAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
            server->sendText(ontimeState(seconds, 900));
        },
        false);
}

std::chrono::steady_clock::time_point StandInThread::lastPushTime() const
{
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_pushedAt.load(std::memory_order_acquire)));
}

std::chrono::nanoseconds StandInThread::cpuTime() const
{
    timespec time {};
    clock_gettime(m_cpuClock, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace veltrane::bench
