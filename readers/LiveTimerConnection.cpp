/*
 * Runs a connection as coroutines that hold it weakly. A run checks the endpoint, lets the
 * provider prepare, then reads a WebSocket or a TCP stream, depending on the address the provider
 * returns. Each message is finished by the provider's step() before the next is received, while a
 * second task pings the WebSocket. A generation and a token identify the run; tasks lock the
 * connection again after waiting and leave quietly when their run is over. Read errors travel up
 * to run(), which hands them to fail(); the health loop only closes the socket.
 */
#include "readers/LiveTimerConnection.h"

#include "model/LocalNetworkGuard.h"
#include "readers/LiveTimerConnectionTCP.h"
#include "readers/LiveTimerConnectionWebSocket.h"
#include "readers/LiveTimerProvider.h"
#include "readers/ReaderURL.h"

#include <QWebSocketProtocol>

namespace veltrane {

namespace {

// The most bytes taken in one receive. A chunk may end in the middle of a frame, so the provider
// has to keep the rest for its next step.
constexpr qint64 tcpChunkSize = 65'536;

} // namespace

// The provider is made from m_source because `source` has been moved from by then; this relies on
// m_source being declared before m_provider.
LiveTimerConnection::LiveTimerConnection(
    SharedTimerSource source, TimerSecretStoring *secrets, std::shared_ptr<TimerHTTP> http, Clock &clock)
    : m_source(std::move(source))
    , m_clock(clock)
    , m_provider(makeLiveTimerProvider(m_source, secrets, std::move(http), clock))
{
}

LiveTimerConnection::~LiveTimerConnection()
{
    // The weak references no longer lock at this point, so the tasks cannot reach the connection;
    // what remains is to cancel them and close the sockets.
    stop();
}

void LiveTimerConnection::start()
{
    stop();
    // The task gets a weak reference so that a run does not keep its own connection alive. Without
    // an owning shared_ptr that reference is empty and the run ends at once.
    beginRun([weak = weak_from_this()](
                 quint64 generation, CancellationToken token) { return run(weak, generation, token); });
}

void LiveTimerConnection::stop()
{
    // The run is ended before the sockets close, so a receive broken off by the closing belongs to
    // a run that is already over.
    endRun();
    m_health.cancel();
    m_health = {};
    // The member is emptied before the call, so code reached from within close() finds no socket
    // to close again.
    if (auto socket = std::exchange(m_webSocket, nullptr))
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    if (auto tcp = std::exchange(m_tcp, nullptr))
        tcp->abort();
}

URL LiveTimerConnection::apiURL(const QString &path, const QList<std::pair<QString, QString>> &extraItems) const
{
    return m_provider->apiURL(path, extraItems);
}

LiveTimerConnection::Self LiveTimerConnection::contacted(
    const Weak &weak, quint64 generation, const CancellationToken &token)
{
    // This strong reference keeps the connection alive through onContact, even if the callback
    // drops the last outside one.
    const Self self = weak.lock();
    if (!self || !self->isCurrent(generation, token))
        return nullptr;
    if (self->onContact)
        self->onContact();
    // onContact may have stopped or restarted the connection.
    if (!self->isCurrent(generation, token))
        return nullptr;
    return self;
}

// A provider's steps are started while the connection is held and awaited after it is let go:
// they hold the provider weakly themselves.

QCoro::Task<void> LiveTimerConnection::run(Weak weak, quint64 generation, CancellationToken token)
{
    const LiveTimerRun thisRun(weak, generation, token);
    std::exception_ptr error;
    try {
        SharedTimerSource source;
        Clock *clock = nullptr;
        bool guarded = true;
        {
            const Self self = weak.lock();
            if (!self || !self->isCurrent(generation, token))
                co_return;
            // Copied out so that the checks below can wait without holding the connection.
            source = self->m_source;
            clock = &self->m_clock;
            guarded = self->m_provider->needsLocalNetworkGuard();
        }
        requireCanonicalEndpoint(source.endpoint, source.provider);
        // The streaming providers never run on this machine, so every host must be local, unless
        // the provider's own cloud service is addressed.
        if (guarded)
            co_await requirePrivateNetworkHost(source.endpoint, token, AddressResolution {.clock = *clock});
        token.throwIfCancelled();
        // Declared outside the block so that the strong reference is gone before the await. Held
        // across it, a slow request would keep a dropped connection alive and delay the
        // destructor's stop().
        QCoro::Task<std::optional<LiveTimerStreamAddress>> opening;
        {
            const Self self = weak.lock();
            if (!self || !self->isCurrent(generation, token))
                co_return;
            opening = self->m_provider->open(thisRun);
        }
        const std::optional<LiveTimerStreamAddress> address = co_await std::move(opening);
        if (!address) {
            // The run ended quietly.
        } else if (const auto *url = std::get_if<QUrl>(&*address)) {
            co_await readWebSocket(weak, generation, token, *url);
        } else {
            co_await readTCP(weak, generation, token, std::get<LiveTimerTCPAddress>(*address));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    // If the connection is gone there is no one to report to, and the error is dropped.
    if (const Self self = weak.lock())
        self->fail(generation, token, error);
}

QCoro::Task<void> LiveTimerConnection::readWebSocket(Weak weak, quint64 generation, CancellationToken token, QUrl url)
{
    const LiveTimerRun thisRun(weak, generation, token);
    std::shared_ptr<LiveTimerConnectionWebSocket> socket;
    Clock *clock = nullptr;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        clock = &self->m_clock;
        socket = std::make_shared<LiveTimerConnectionWebSocket>(maximumMessageSize);
        // Stored before the handshake so that stop() can close a socket that is still opening.
        self->m_webSocket = socket;
    }
    // Only the handshake is limited; the open socket lives as long as the run.
    co_await socket->open(url, *clock, handshakeLimit, token);
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        self->m_health.cancel();
        // Started only after the handshake, since a ping needs an open socket. The loop gets the
        // socket weakly and so does not prolong its life.
        self->m_health = SharedTask<void>::start(
            [weak, weakSocket = std::weak_ptr(socket), generation](
                CancellationToken healthToken) { return healthLoop(weak, weakSocket, generation, healthToken); });
    }
    for (;;) {
        const QByteArray message = co_await socket->receive(token);
        QCoro::Task<void> stepping;
        {
            // Contact is counted before the provider sees the message, so even one that step()
            // then rejects has counted.
            const Self self = contacted(weak, generation, token);
            if (!self)
                co_return;
            stepping = self->m_provider->step(thisRun, message);
        }
        co_await std::move(stepping);
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
    }
}

QCoro::Task<void> LiveTimerConnection::readTCP(
    Weak weak, quint64 generation, CancellationToken token, LiveTimerTCPAddress address)
{
    const LiveTimerRun thisRun(weak, generation, token);
    std::shared_ptr<LiveTimerConnectionTCP> tcp;
    Clock *clock = nullptr;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        clock = &self->m_clock;
        tcp = std::make_shared<LiveTimerConnectionTCP>();
        // Stored before connecting, so that stop() can abort a pending connect.
        self->m_tcp = tcp;
    }
    co_await tcp->connectTo(address.host, address.port, *clock, tcpConnectLimit, token);
    for (;;) {
        const QByteArray chunk = co_await tcp->receive(tcpChunkSize, token);
        QCoro::Task<void> stepping;
        {
            // Unlike the WebSocket loop, this one does not call contacted(): a chunk may hold only
            // part of a frame, and the provider reports contact itself.
            const Self self = weak.lock();
            if (!self || !self->isCurrent(generation, token))
                co_return;
            stepping = self->m_provider->step(thisRun, chunk);
        }
        co_await std::move(stepping);
    }
}

QCoro::Task<void> LiveTimerConnection::healthLoop(
    Weak weak, std::weak_ptr<LiveTimerConnectionWebSocket> weakSocket, quint64 generation, CancellationToken token)
{
    const LiveTimerRun thisRun(weak, generation, token);
    for (;;) {
        Clock *clock = nullptr;
        {
            const Self self = weak.lock();
            if (!self || weakSocket.expired() || !self->isCurrent(generation, token))
                co_return;
            clock = &self->m_clock;
        }
        try {
            // The wait comes first, so the first ping goes out 8 s after the handshake. A link
            // that dies just after a pong is noticed about 16 s later: 8 s of waiting, then 8 s
            // without an answer.
            co_await clock->sleep(pingInterval, token);
        } catch (const Cancelled &) {
            co_return;
        }
        // Locked only after the sleep and released at the end of each round, so a waiting loop
        // never keeps a discarded socket alive.
        auto socket = weakSocket.lock();
        if (!socket || weak.expired())
            co_return;
        try {
            co_await socket->ping(*clock, pongLimit, token);
        } catch (...) {
            // Closing fails the pending receive, which reports the failure once.
            const Self self = weak.lock();
            // After stop() or a restart the run is no longer current, and stop() has already
            // closed this socket.
            if (self && self->isCurrent(generation, token))
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            co_return;
        }
        QCoro::Task<void> refreshing;
        {
            const Self self = contacted(weak, generation, token);
            if (!self)
                co_return;
            // The refresh is awaited before the next sleep, so refreshes never overlap and a slow
            // one delays the next ping.
            refreshing = self->m_provider->refresh(thisRun);
        }
        try {
            co_await std::move(refreshing);
        } catch (...) {
            // As with a lost ping: the receive loop then reports the closed socket.
            const Self self = weak.lock();
            if (self && self->isCurrent(generation, token))
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            co_return;
        }
    }
}

} // namespace veltrane
