#include "network/TimerProbeConnection.h"

#include "model/SharedTimerError.h"

#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace veltrane {

namespace {

// Limits begun within this much of a round's first end together, at the latest one's end: a
// batch of probes started in one turn shares one timer instead of each making its own. None ends
// early; each may last this much longer.
constexpr Duration roundSpread {0.01};

struct Limit {
    std::weak_ptr<TimerProbeConnection> connection;
    CancellationToken token;
};

// The limits of one round on one clock's timeline (uptime or continuous time).
struct Round {
    Clock &clock;
    bool onUptime;
    Duration limit;
    Duration start;
    Duration end;
    std::vector<Limit> limits;
    // Connections of the round still alive; at none the round's timer stops.
    int live = 0;
    CancellationSource idle;
    bool sleeping = true;

    Round(Clock &clock, bool onUptime, Duration limit, Duration start)
        : clock(clock)
        , onUptime(onUptime)
        , limit(limit)
        , start(start)
        , end(start + limit)
    {
    }

    Duration now() const { return onUptime ? clock.uptime() : clock.continuousTime(); }
    bool joinable(const Clock &other, bool otherOnUptime, Duration otherLimit, Duration at) const
    {
        return &clock == &other && onUptime == otherOnUptime && limit == otherLimit && sleeping && !idle.isCancelled()
            && at - start <= roundSpread;
    }
};

// Held by a connection while it is in a round.
class RoundTicket {
public:
    explicit RoundTicket(std::shared_ptr<Round> round)
        : m_round(std::move(round))
    {
        ++m_round->live;
    }
    RoundTicket(const RoundTicket &) = delete;
    RoundTicket &operator=(const RoundTicket &) = delete;
    ~RoundTicket()
    {
        if (--m_round->live == 0)
            m_round->idle.cancel();
    }

private:
    std::shared_ptr<Round> m_round;
};

// The round that limits begun now may still join (main thread only).
std::weak_ptr<Round> &openRound()
{
    static std::weak_ptr<Round> round;
    return round;
}

QCoro::Task<void> endRound(std::shared_ptr<Round> round)
{
    try {
        // The end moves on while limits join.
        for (Duration now = round->now(); now < round->end; now = round->now()) {
            if (round->onUptime)
                co_await round->clock.sleepUptime(round->end - now, round->idle.token());
            else
                co_await round->clock.sleep(round->end - now, round->idle.token());
        }
    } catch (const Cancelled &) {
        // Every connection of the round is gone, or the clock is.
        round->sleeping = false;
        co_return;
    }
    round->sleeping = false;
    for (const Limit &limit : std::exchange(round->limits, {})) {
        if (limit.token.isCancelled())
            continue;
        if (const auto alive = limit.connection.lock())
            alive->cancel();
    }
}

} // namespace

TimerProbeConnection::TimerProbeConnection(const QString &host, quint16 port)
    : m_socket(new QTcpSocket())
{
    QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] {
        if (m_state == State::preparing)
            m_state = State::ready;
        wakeLater(m_socket, m_waiter);
    });
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { wakeLater(m_socket, m_waiter); });
    QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { fail(); });
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket, [this] { fail(); });
    m_socket->connectToHost(host, port, QIODevice::ReadOnly);
}

TimerProbeConnection::~TimerProbeConnection()
{
    m_socket->disconnect();
    m_socket->abort();
    m_socket->deleteLater();
}

void TimerProbeConnection::fail()
{
    m_state = State::failed;
    wakeLater(m_socket, m_waiter);
}

void TimerProbeConnection::cancel()
{
    fail();
    m_socket->abort();
}

void TimerProbeConnection::cancelAfter(std::weak_ptr<TimerProbeConnection> connection, Clock &clock, Duration limit,
    bool onUptime, CancellationToken token)
{
    const auto alive = connection.lock();
    if (!alive || token.isCancelled())
        return;
    const Duration now = onUptime ? clock.uptime() : clock.continuousTime();
    std::shared_ptr<Round> round = openRound().lock();
    const bool joined = round && round->joinable(clock, onUptime, limit, now);
    if (joined) {
        round->end = std::max(round->end, now + limit);
    } else {
        round = std::make_shared<Round>(clock, onUptime, limit, now);
        openRound() = round;
    }
    round->limits.push_back(Limit {connection, std::move(token)});
    alive->m_limitTickets.push_back(std::make_shared<RoundTicket>(round));
    if (!joined)
        endRound(std::move(round));
}

QCoro::Task<void> TimerProbeConnection::waitUntilSettled(CancellationToken token)
{
    while (m_state == State::preparing) {
        WaitPoint wait(token);
        m_waiter = wait.waker();
        co_await wait;
    }
}

QCoro::Task<QByteArray> TimerProbeConnection::receive(qint64 maximum, CancellationToken token)
{
    while (m_state != State::failed && m_socket->bytesAvailable() == 0) {
        WaitPoint wait(token);
        m_waiter = wait.waker();
        co_await wait;
    }
    // Bytes that came with the end of the stream are not used.
    if (m_state == State::failed)
        throw SharedTimerError(SharedTimerError::connection);
    QByteArray chunk = m_socket->read(maximum);
    if (chunk.isEmpty() || (m_socket->bytesAvailable() == 0 && endOfStreamPending())) {
        cancel();
        throw SharedTimerError(SharedTimerError::connection);
    }
    co_return chunk;
}

bool TimerProbeConnection::endOfStreamPending() const
{
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor < 0)
        return true;
    char byte = 0;
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return false;
    if (peeked == 0)
        return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

} // namespace veltrane
