#include "readers/LiveTimerConnection.h"

#include "BuildSettings.h"
#include "model/LocalNetworkGuard.h"
#include "model/TimerSecretStoring.h"
#include "readers/LiveTimerConnectionTCP.h"
#include "readers/LiveTimerConnectionWebSocket.h"
#include "readers/OntimeMessage.h"
#include "readers/ReaderURL.h"

#include <QWebSocketProtocol>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// Ontime listens at "/ws" of its server.
QUrl ontimeSocketURL(const URL &endpoint)
{
    return webSocketURL(endpoint, std::nullopt, u"/ws"_s);
}

} // namespace

LiveTimerConnection::LiveTimerConnection(
    SharedTimerSource source, TimerSecretStoring *secrets, std::shared_ptr<TimerHTTP> http, Clock &clock)
    : m_source(std::move(source))
    , m_secrets(secrets)
    , m_http(std::move(http))
    , m_clock(clock)
{
}

LiveTimerConnection::~LiveTimerConnection()
{
    stop();
}

void LiveTimerConnection::start()
{
    stop();
    beginRun([weak = weak_from_this()](quint64 generation, CancellationToken token) {
        return run(weak, generation, token);
    });
}

void LiveTimerConnection::stop()
{
    endRun();
    m_health.cancel();
    m_health = {};
    if (auto socket = std::exchange(m_webSocket, nullptr))
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    if (auto tcp = std::exchange(m_tcp, nullptr))
        tcp->abort();
}

QCoro::Task<void> LiveTimerConnection::run(Weak weak, quint64 generation, CancellationToken token)
{
    std::exception_ptr error;
    try {
        SharedTimerSource source;
        Clock *clock = nullptr;
        {
            const Self self = weak.lock();
            if (!self || !self->isCurrent(generation, token))
                co_return;
            source = self->m_source;
            clock = &self->m_clock;
        }
        requireCanonicalEndpoint(source.endpoint, source.provider);
        // The streaming providers never run on this machine, so every host must be local; the one
        // exception is Stagetimer's own cloud service.
        const bool stagetimer = source.provider == SharedTimerProvider::stagetimer;
        if (!stagetimer || source.endpoint.host() != QString::fromUtf8(build::stagetimerCloudHost))
            co_await requirePrivateNetworkHost(source.endpoint, token, AddressResolution {.clock = *clock});
        token.throwIfCancelled();
        {
            const Self self = weak.lock();
            if (!self || !self->isCurrent(generation, token))
                co_return;
            // Loaded anew for every run: the key goes with the endpoint and room it was saved for.
            if (stagetimer) {
                self->m_key.reset();
                if (self->m_secrets)
                    self->m_key = self->m_secrets->load(source);
                // Without a key and a room Stagetimer refuses the login, so nothing is requested at all.
                if (!self->m_key || self->m_key->isEmpty() || source.roomID.isEmpty())
                    throw SharedTimerError(SharedTimerError::authentication);
            }
        }
        if (source.provider == SharedTimerProvider::cueTimer)
            co_await readCueTimer(weak, generation, token);
        else
            co_await readWebSocket(weak, generation, token);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    if (const Self self = weak.lock())
        self->fail(generation, token, error);
}

QCoro::Task<void> LiveTimerConnection::readWebSocket(Weak weak, quint64 generation, CancellationToken token)
{
    SharedTimerProvider provider;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        provider = self->m_source.provider;
    }
    std::optional<QUrl> url;
    switch (provider) {
    case SharedTimerProvider::stagetimer:
        url = co_await prepareStagetimer(weak, generation, token);
        break;
    case SharedTimerProvider::capacitimer:
        url = co_await prepareCapacitimer(weak, generation, token);
        break;
    default:
        if (const Self self = weak.lock())
            url = ontimeSocketURL(self->m_source.endpoint);
        break;
    }
    if (!url)
        co_return;

    std::shared_ptr<LiveTimerConnectionWebSocket> socket;
    Clock *clock = nullptr;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        clock = &self->m_clock;
        socket = std::make_shared<LiveTimerConnectionWebSocket>(maximumMessageSize);
        self->m_webSocket = socket;
    }
    // Only the handshake is limited; the open socket lives as long as the run.
    co_await socket->open(*url, *clock, handshakeLimit, token);
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        self->m_health.cancel();
        self->m_health = SharedTask<void>::start(
            [weak, weakSocket = std::weak_ptr(socket), generation](CancellationToken healthToken) {
                return healthLoop(weak, weakSocket, generation, healthToken);
            });
    }
    for (;;) {
        const QByteArray message = co_await socket->receive(token);
        {
            const Self self = weak.lock();
            if (!self || !self->isCurrent(generation, token))
                co_return;
            if (self->onContact)
                self->onContact();
            if (!self->isCurrent(generation, token))
                co_return;
        }
        co_await handleMessage(weak, generation, token, socket, message);
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
    }
}

QCoro::Task<void> LiveTimerConnection::handleMessage(Weak weak, quint64 generation, CancellationToken token,
    std::shared_ptr<LiveTimerConnectionWebSocket> socket, QByteArray message)
{
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        switch (self->m_source.provider) {
        case SharedTimerProvider::ontime:
            if (const auto readings = applyOntimeMessage(message, self->m_source.id, self->m_clock.now(), self->m_ontime))
                self->report(*readings);
            co_return;
        case SharedTimerProvider::capacitimer:
            self->handleCapacitimerMessage(message);
            co_return;
        case SharedTimerProvider::stagetimer:
            break;
        default:
            throw SharedTimerError(SharedTimerError::unsupported);
        }
    }
    co_await handleStagetimerMessage(weak, generation, token, std::move(socket), std::move(message));
}

URL LiveTimerConnection::apiURL(const QString &path, const QList<std::pair<QString, QString>> &extraItems) const
{
    QList<std::pair<QString, QString>> items;
    if (m_source.provider == SharedTimerProvider::stagetimer)
        items.append({u"room_id"_s, m_source.roomID});
    items.append(extraItems);
    URLParts parts = appendingPathComponent(m_source.endpoint, path).parts();
    if (!items.isEmpty()) {
        // Encoded whole, so a room id holding "&", "=" or "#" cannot add or cut query items.
        QStringList pairs;
        for (const auto &[name, value] : items) {
            pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name)) + u'='
                + QString::fromLatin1(QUrl::toPercentEncoding(value)));
        }
        parts.query = pairs.join(u'&');
    }
    return URL::fromParts(parts);
}

QCoro::Task<void> LiveTimerConnection::refresh(Weak weak, quint64 generation, CancellationToken token)
{
    SharedTimerProvider provider;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        provider = self->m_source.provider;
    }
    if (provider == SharedTimerProvider::stagetimer)
        co_await refreshStagetimerStatus(weak, generation, token);
    else if (provider == SharedTimerProvider::capacitimer)
        co_await pollCapacitimerTimer(weak, generation, token);
}

QCoro::Task<void> LiveTimerConnection::healthLoop(
    Weak weak, std::weak_ptr<LiveTimerConnectionWebSocket> weakSocket, quint64 generation, CancellationToken token)
{
    for (;;) {
        Clock *clock = nullptr;
        {
            const Self self = weak.lock();
            if (!self || weakSocket.expired() || !self->isCurrent(generation, token))
                co_return;
            clock = &self->m_clock;
        }
        try {
            co_await clock->sleep(pingInterval, token);
        } catch (const Cancelled &) {
            co_return;
        }
        auto socket = weakSocket.lock();
        if (!socket || weak.expired())
            co_return;
        try {
            co_await socket->ping(*clock, pongLimit, token);
        } catch (...) {
            // Closing fails the pending receive, which reports the failure once.
            const Self self = weak.lock();
            if (self && self->isCurrent(generation, token))
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            co_return;
        }
        {
            const Self self = weak.lock();
            if (!self || !self->isCurrent(generation, token))
                co_return;
            if (self->onContact)
                self->onContact();
        }
        try {
            co_await refresh(weak, generation, token);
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
