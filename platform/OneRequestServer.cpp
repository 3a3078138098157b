#include "platform/OneRequestServer.h"

#include <QSocketNotifier>
#include <QTcpServer>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltrane {

namespace {

constexpr QByteArrayView headEnd("\r\n\r\n");

// Hands each accepted descriptor over as it is, without the socket object Qt would make for it.
class DescriptorListener final : public QTcpServer {
public:
    DescriptorListener(std::function<void(qintptr)> take, QObject *parent)
        : QTcpServer(parent)
        , m_take(std::move(take))
    {
    }

protected:
    void incomingConnection(qintptr fd) override { m_take(fd); }

private:
    std::function<void(qintptr)> m_take;
};

QString peerOf(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return OneRequestServer::peerText(QHostAddress(reinterpret_cast<const sockaddr *>(&address)));
}

} // namespace

OneRequestServer::OneRequestServer(Clock &clock, Limits limits, PeerFilter admit, Responder respond, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_limits(limits)
    , m_admit(std::move(admit))
    , m_respond(std::move(respond))
{
}

OneRequestServer::~OneRequestServer()
{
    // The lifetimes' sleep ends here; every socket still open is closed with the server.
    m_sweep.cancel();
    for (Socket &socket : m_sockets) {
        delete socket.notifier;
        ::close(socket.fd);
    }
}

QString OneRequestServer::peerText(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        bool mapped = bytes[10] == 0xff && bytes[11] == 0xff;
        for (int i = 0; i < 10 && mapped; ++i)
            mapped = bytes[i] == 0;
        if (mapped) {
            const quint32 ipv4
                = quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 | bytes[15];
            return QHostAddress(ipv4).toString();
        }
    }
    return address.toString();
}

bool OneRequestServer::listen(const QHostAddress &address, quint16 port)
{
    close();
    auto *listener = new DescriptorListener([this](qintptr fd) { take(fd); }, this);
    if (!listener->listen(address, port)) {
        m_listenError = listener->serverError();
        delete listener;
        return false;
    }
    m_listenError = QAbstractSocket::UnknownSocketError;
    m_listener = listener;
    // Qt pauses a listener for good when an accept fails for any but a passing reason, and says
    // so only here: a server that went on looking ready would answer no one.
    connect(m_listener, &QTcpServer::acceptError, this, [this] {
        close();
        Q_EMIT failed();
    });
    return true;
}

void OneRequestServer::close()
{
    // A closed listener, cut off from this object, delivers no further connections: late events
    // of an old listener cannot reach a new one. Deleted later, since this may run inside one of
    // its signals.
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    // Answers being flushed go on.
    QList<quint64> reading;
    for (auto socket = m_sockets.cbegin(); socket != m_sockets.cend(); ++socket) {
        if (!socket->answered)
            reading.append(socket.key());
    }
    for (quint64 id : std::as_const(reading))
        drop(id);
}

bool OneRequestServer::isListening() const
{
    return m_listener != nullptr;
}

quint16 OneRequestServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void OneRequestServer::take(qintptr descriptor)
{
    const int fd = int(descriptor);
    int nonBlocking = 1;
    if (!m_listener || m_reading >= m_limits.connections || ::ioctl(fd, FIONBIO, &nonBlocking) != 0) {
        ::close(fd);
        return;
    }
    QString peer = peerOf(fd);
    if (peer.isEmpty() || !m_admit(peer)) {
        ::close(fd);
        return;
    }
    const quint64 id = m_nextID++;
    m_sockets.insert(id, Socket {fd, nullptr, QByteArray(), 0, std::move(peer), false});
    ++m_reading;
    const Duration deadline = m_clock.continuousTime() + m_limits.lifetime;
    // A peer that wrote its request at once is answered now, without a wait for the next turn;
    // only a socket left waiting gets a deadline and the sleep that ends lifetimes.
    readHead(id);
    if (!m_sockets.contains(id))
        return;
    m_deadlines.push_back({deadline, id});
    if (!m_sweeping)
        startSweep();
}

void OneRequestServer::readHead(quint64 id)
{
    // Chunks of at most the limit, the size test after each before the search: so what counts
    // is how many bytes have arrived, not where the terminator lies among them.
    for (;;) {
        const auto found = m_sockets.find(id);
        if (found == m_sockets.end() || found->answered)
            return;
        m_chunk.resize(m_limits.headBytes);
        const ssize_t got = ::read(found->fd, m_chunk.data(), size_t(m_chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(*found, id, false);
            return;
        }
        // The peer finished (or failed) before its head ended.
        if (got <= 0) {
            drop(id);
            return;
        }
        const QByteArrayView chunk(m_chunk.constData(), got);
        if (found->bytes.isEmpty()) {
            const qsizetype end = chunk.indexOf(headEnd);
            if (end >= 0) {
                answer(id, chunk.first(end));
                return;
            }
        }
        found->bytes += chunk;
        if (found->bytes.size() > m_limits.headBytes) {
            drop(id);
            return;
        }
        const qsizetype end = found->bytes.indexOf(headEnd);
        if (end >= 0) {
            // Moved out, not copied: the head leaves the socket with its answer.
            QByteArray head = std::move(found->bytes);
            head.truncate(end);
            answer(id, head);
            return;
        }
    }
}

void OneRequestServer::answer(quint64 id, QByteArrayView head)
{
    const auto asking = m_sockets.constFind(id);
    if (asking == m_sockets.cend())
        return;
    // Shared, not borrowed from the table: the responder may close the server.
    const QString peer = asking->peer;
    QByteArray bytes = m_respond(head, peer);
    // The responder may have closed the server.
    const auto found = m_sockets.find(id);
    if (found == m_sockets.end())
        return;
    found->answered = true;
    --m_reading;
    found->bytes = std::move(bytes);
    found->sent = 0;
    flush(id);
}

// Writes what the system takes now, and closes once all is written; the rest waits for room.
void OneRequestServer::flush(quint64 id)
{
    const auto found = m_sockets.find(id);
    if (found == m_sockets.end())
        return;
    Socket &socket = *found;
    while (socket.sent < socket.bytes.size()) {
        const ssize_t written = ::send(
            socket.fd, socket.bytes.constData() + socket.sent, size_t(socket.bytes.size() - socket.sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(socket, id, true);
            return;
        }
        // A peer already gone: nothing more will be written.
        if (written < 0)
            break;
        socket.sent += written;
    }
    closeSocket(found);
}

void OneRequestServer::watch(Socket &socket, quint64 id, bool forWriting)
{
    const QSocketNotifier::Type type = forWriting ? QSocketNotifier::Write : QSocketNotifier::Read;
    if (socket.notifier && socket.notifier->type() == type) {
        socket.notifier->setEnabled(true);
        return;
    }
    if (socket.notifier) {
        socket.notifier->setEnabled(false);
        socket.notifier->disconnect(this);
        socket.notifier->deleteLater();
    }
    socket.notifier = new QSocketNotifier(socket.fd, type, this);
    connect(socket.notifier, &QSocketNotifier::activated, this, [this, id, forWriting] {
        const auto found = m_sockets.find(id);
        if (found == m_sockets.end())
            return;
        // Level-triggered: quiet until the socket is waited on again.
        found->notifier->setEnabled(false);
        if (forWriting)
            flush(id);
        else
            readHead(id);
    });
}

void OneRequestServer::drop(quint64 id)
{
    const auto found = m_sockets.find(id);
    if (found != m_sockets.end())
        closeSocket(found);
}

void OneRequestServer::closeSocket(QHash<quint64, Socket>::iterator socket)
{
    // Possibly inside its own signal: it goes later, and hears nothing more.
    if (socket->notifier) {
        socket->notifier->setEnabled(false);
        socket->notifier->disconnect(this);
        socket->notifier->deleteLater();
    }
    ::close(socket->fd);
    if (!socket->answered)
        --m_reading;
    m_sockets.erase(socket);
    if (!m_sockets.isEmpty())
        return;
    // Nothing left to end: no sleep stays behind.
    m_sweep.cancel();
    m_sweeping = false;
    m_deadlines.clear();
}

void OneRequestServer::startSweep()
{
    m_sweeping = true;
    m_sweep = CancellationSource();
    sweep(this, m_clock, m_sweep.token());
}

// One sleep for every open socket: to the earliest deadline (sockets are accepted in deadline
// order), then every socket whose lifetime is over is closed, and so on while any is open.
QCoro::Task<void> OneRequestServer::sweep(QPointer<OneRequestServer> self, Clock &clock, CancellationToken token)
{
    while (self && !token.isCancelled() && !self->m_deadlines.empty()) {
        try {
            co_await clock.sleep(self->m_deadlines.front().at - clock.continuousTime(), token);
        } catch (const Cancelled &) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        self->expireDue();
    }
    if (self && !token.isCancelled())
        self->m_sweeping = false;
}

void OneRequestServer::expireDue()
{
    const Duration now = m_clock.continuousTime();
    while (!m_deadlines.empty() && m_deadlines.front().at <= now) {
        // Whatever the exchange reached: a head still being read, or an answer the peer would
        // not take within the lifetime.
        const quint64 id = m_deadlines.front().id;
        m_deadlines.pop_front();
        drop(id);
    }
    // The next sleep is for a socket still open, not for one answered since.
    while (!m_deadlines.empty() && !m_sockets.contains(m_deadlines.front().id))
        m_deadlines.pop_front();
}

} // namespace veltrane
