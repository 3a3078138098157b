#include "platform/InstanceServer.h"
#include "platform/Cancellation.h"
#include "platform/InstanceMessage.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltrane {

namespace {

const char *const bufferProperty = "veltraneInstanceLine";

bool isOwnUser(qintptr descriptor)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
        && peer.uid == ::geteuid();
}

void drop(QLocalSocket *socket)
{
    // Nothing more is read or handled; `destroyed` stays connected, it ends the time limit's wait.
    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
    QObject::disconnect(socket, &QLocalSocket::disconnected, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

// Drops a peer that has not sent its line in time. Ends early when the socket is gone.
QCoro::Task<void> dropWhenSilent(QPointer<QLocalSocket> socket, Clock &clock, CancellationToken token)
{
    try {
        co_await clock.sleep(InstanceServer::peerTimeLimit, token);
    } catch (...) {
        co_return;
    }
    if (socket)
        drop(socket);
}

} // namespace

InstanceServer::InstanceServer(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

InstanceServer::~InstanceServer()
{
    // The socket goes first (QLocalServer::close removes its file), then the lock.
    delete m_server;
    if (m_lockFD >= 0)
        ::close(m_lockFD);
}

QString InstanceServer::socketPath(const QString &folder)
{
    return folder + QStringLiteral("/instance.socket");
}

InstanceServer::ListenResult InstanceServer::listen(const QString &folder)
{
    if (m_lockFD >= 0)
        return ListenResult::failed;
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/instance.lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return ListenResult::failed;
    // flock, not fcntl: its lock belongs to this open file, so it also holds between two servers
    // of one process, and the kernel drops it when the holder dies.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? ListenResult::taken : ListenResult::failed;
    }

    // Holding the lock, any socket file here is a dead instance's.
    const QString path = socketPath(folder);
    QLocalServer::removeServer(path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        ::close(fd);
        return ListenResult::failed;
    }
    m_lockFD = fd;
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptPending);
    return ListenResult::listening;
}

void InstanceServer::acceptPending()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!isOwnUser(socket->socketDescriptor())) {
            drop(socket);
            continue;
        }
        socket->setReadBufferSize(maximumInstanceLineLength);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLine(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        CancellationSource limit;
        connect(socket, &QObject::destroyed, this, [limit] { limit.cancel(); });
        dropWhenSilent(socket, m_clock, limit.token());
        // Bytes may have come with the connection itself.
        if (socket->bytesAvailable() > 0)
            readLine(socket);
    }
}

void InstanceServer::readLine(QLocalSocket *socket)
{
    QByteArray line = socket->property(bufferProperty).toByteArray();
    line += socket->read(maximumInstanceLineLength - line.size());
    const qsizetype end = line.indexOf('\n');
    if (end < 0) {
        if (line.size() >= maximumInstanceLineLength)
            drop(socket);
        else
            socket->setProperty(bufferProperty, line);
        return;
    }
    drop(socket);
    const auto message = readInstanceMessage(QByteArrayView(line).first(end));
    if (!message)
        return;
    if (message->kind == InstanceMessage::Kind::show)
        Q_EMIT showRequested();
    else
        Q_EMIT callbackURLReceived(message->url);
}

} // namespace veltrane
