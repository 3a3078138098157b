/*
 * Keeps open sockets between requests, in one list per key with the newest last. put() hands a
 * socket to m_holder and connects its signals to drop(); take() undoes both before giving it away.
 * Disconnecting m_holder is what ends the watch on a socket, so it comes before a watched socket
 * is aborted or handed out.
 */
#include "platform/HTTPConnectionPool.h"

#include <QTcpSocket>

namespace veltrane {

std::shared_ptr<HTTPConnectionPool> HTTPConnectionPool::shared()
{
    // Only a weak pointer is kept, so the pool ends with its last user and a later call makes a
    // new one.
    thread_local std::weak_ptr<HTTPConnectionPool> current;
    if (std::shared_ptr<HTTPConnectionPool> pool = current.lock())
        return pool;
    auto pool = std::make_shared<HTTPConnectionPool>();
    current = pool;
    return pool;
}

HTTPConnectionPool::~HTTPConnectionPool()
{
    // The watches end while m_idle still exists: it is destroyed before m_holder, and drop() works
    // on it.
    for (const QList<QTcpSocket *> &sockets : std::as_const(m_idle)) {
        for (QTcpSocket *socket : sockets)
            socket->disconnect(&m_holder);
    }
    // m_holder deletes the sockets, which closes them.
}

QTcpSocket *HTTPConnectionPool::take(const QByteArray &key, QObject *owner)
{
    auto found = m_idle.find(key);
    while (found != m_idle.end() && !found->isEmpty()) {
        QTcpSocket *socket = found->takeLast();
        socket->disconnect(&m_holder);
        // Bytes already waiting belong to no request and would be read as the start of the next
        // answer.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
            if (found->isEmpty())
                m_idle.erase(found);
            socket->setParent(owner);
            return socket;
        }
        socket->deleteLater();
    }
    if (found != m_idle.end() && found->isEmpty())
        m_idle.erase(found);
    return nullptr;
}

void HTTPConnectionPool::put(const QByteArray &key, QTcpSocket *socket)
{
    // operator[] adds an empty list for a new key, hence the removal below when the socket is
    // refused.
    QList<QTcpSocket *> &sockets = m_idle[key];
    if (sockets.size() >= idlePerHost || socket->state() != QAbstractSocket::ConnectedState) {
        socket->setParent(nullptr);
        socket->abort();
        socket->deleteLater();
        if (sockets.isEmpty())
            m_idle.remove(key);
        return;
    }
    socket->setParent(&m_holder);
    sockets.append(socket);
    // The server may close an idle connection whenever it likes; nothing may arrive unasked.
    QObject::connect(socket, &QTcpSocket::disconnected, &m_holder, [this, key, socket] { drop(key, socket); });
    QObject::connect(socket, &QTcpSocket::readyRead, &m_holder, [this, key, socket] { drop(key, socket); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &m_holder, [this, key, socket] { drop(key, socket); });
}

void HTTPConnectionPool::drop(const QByteArray &key, QTcpSocket *socket)
{
    auto found = m_idle.find(key);
    // One failure can emit several of the watched signals; whichever comes after the first finds
    // the socket gone and does nothing.
    if (found == m_idle.end() || !found->removeOne(socket))
        return;
    if (found->isEmpty())
        m_idle.erase(found);
    // abort() can emit disconnected at once, which would otherwise call back into this method.
    socket->disconnect(&m_holder);
    socket->abort();
    socket->deleteLater();
}

} // namespace veltrane
