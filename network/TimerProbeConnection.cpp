#include "network/TimerProbeConnection.h"

#include "model/SharedTimerError.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace veltrane {

namespace {

// Limits begun within this much of a round's first end together, at the latest one's end: a
// batch of probes started in one turn shares one sleep instead of each having its own. None ends
// early; each may last this much longer. The clock's timer is shared anyway; what a sleep per
// probe would still cost is its frames and, as most probes end long before their limit, its
// cancellation (a queued handler and Cancelled thrown through the frames), for each of thousands.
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
    : m_port(port)
{
    QHostAddress address;
    if (address.setAddress(host)) {
        m_addresses = {address};
        connectToNext();
        return;
    }
    // A name (a ".local" host): its addresses are tried in turn, as a QTcpSocket would.
    QHostInfo::lookupHost(host, &m_context, [this](const QHostInfo &info) {
        if (m_state != State::preparing)
            return;
        m_addresses = info.addresses();
        connectToNext();
    });
}

TimerProbeConnection::~TimerProbeConnection()
{
    close();
}

void TimerProbeConnection::close()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

void TimerProbeConnection::connectToNext()
{
    while (!m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        sockaddr_storage storage {};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto &ipv4 = reinterpret_cast<sockaddr_in &>(storage);
            ipv4.sin_family = AF_INET;
            ipv4.sin_port = htons(m_port);
            ipv4.sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof ipv4;
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto &ipv6 = reinterpret_cast<sockaddr_in6 &>(storage);
            ipv6.sin6_family = AF_INET6;
            ipv6.sin6_port = htons(m_port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&ipv6.sin6_addr, bytes.c, sizeof bytes.c);
            if (const QString scope = address.scopeId(); !scope.isEmpty()) {
                bool numeric = false;
                const uint index = scope.toUInt(&numeric);
                ipv6.sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
            }
            length = sizeof ipv6;
        } else {
            continue;
        }
        m_descriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_descriptor < 0)
            continue;
        if (::connect(m_descriptor, reinterpret_cast<const sockaddr *>(&storage), length) == 0) {
            settle(0);
            return;
        }
        if (errno == EINPROGRESS) {
            // Writable once the connection is made or has failed.
            m_writeNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write);
            QObject::connect(m_writeNotifier, &QSocketNotifier::activated, &m_context, [this] {
                int error = 0;
                socklen_t size = sizeof error;
                if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
                m_writeNotifier->setEnabled(false);
                m_writeNotifier->deleteLater();
                m_writeNotifier = nullptr;
                settle(error);
            });
            return;
        }
        close();
    }
    fail();
}

void TimerProbeConnection::settle(int error)
{
    if (error != 0) {
        close();
        connectToNext();
        return;
    }
    m_state = State::ready;
    wakeLater(&m_context, m_waiter);
}

void TimerProbeConnection::fail()
{
    m_state = State::failed;
    wakeLater(&m_context, m_waiter);
}

void TimerProbeConnection::cancel()
{
    fail();
    m_addresses.clear();
    close();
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
    QByteArray chunk(qsizetype(std::max<qint64>(maximum, 1)), Qt::Uninitialized);
    for (;;) {
        while (m_state == State::preparing) {
            WaitPoint wait(token);
            m_waiter = wait.waker();
            co_await wait;
        }
        if (m_state == State::failed)
            throw SharedTimerError(SharedTimerError::connection);
        const ssize_t received = ::recv(m_descriptor, chunk.data(), std::size_t(chunk.size()), MSG_DONTWAIT);
        if (received > 0) {
            chunk.truncate(qsizetype(received));
            break;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            WaitPoint wait(token);
            m_waiter = wait.waker();
            waitForReading();
            co_await wait;
            continue;
        }
        // The end of the stream or an error.
        cancel();
        throw SharedTimerError(SharedTimerError::connection);
    }
    // Bytes that came with the end of the stream are not used.
    if (endOfStreamPending()) {
        cancel();
        throw SharedTimerError(SharedTimerError::connection);
    }
    co_return chunk;
}

void TimerProbeConnection::waitForReading()
{
    if (!m_readNotifier) {
        m_readNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read);
        QObject::connect(m_readNotifier, &QSocketNotifier::activated, &m_context, [this] {
            m_readNotifier->setEnabled(false);
            wakeLater(&m_context, m_waiter);
        });
    }
    m_readNotifier->setEnabled(true);
}

bool TimerProbeConnection::endOfStreamPending() const
{
    if (m_descriptor < 0)
        return true;
    char byte = 0;
    const ssize_t peeked = ::recv(m_descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return false;
    if (peeked == 0)
        return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

} // namespace veltrane
