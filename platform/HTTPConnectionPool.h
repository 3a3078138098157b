#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

class QTcpSocket;

namespace veltrane {

// The idle keep-alive connections of the plain http:// client, by "host:port", shared by the
// sessions of a thread. A connection is here only between two requests: a request takes it out
// and owns it until its answer has been read to the end. An idle connection that the server
// closes, or that receives anything, is dropped at once. Connections carry no state of a
// session (no cookies, no credentials), so any session may take any of them.
class HTTPConnectionPool {
public:
    // At most this many idle connections to one host and port (Qt keeps as many per host).
    static constexpr int idlePerHost = 6;

    // The pool of the calling thread, made when first needed; it lives as long as its last user
    // and closes its connections as it goes.
    static std::shared_ptr<HTTPConnectionPool> shared();

    HTTPConnectionPool() = default;
    HTTPConnectionPool(const HTTPConnectionPool &) = delete;
    HTTPConnectionPool &operator=(const HTTPConnectionPool &) = delete;
    ~HTTPConnectionPool();

    // The most recently used open idle connection to `key`, now the caller's (its parent is
    // `owner`), or null.
    QTcpSocket *take(const QByteArray &key, QObject *owner);
    // Keeps an open connection for the next request to `key`; closes it when that host's share
    // is full.
    void put(const QByteArray &key, QTcpSocket *socket);

    int idleCount(const QByteArray &key) const { return m_idle.value(key).size(); }

private:
    void drop(const QByteArray &key, QTcpSocket *socket);

    QObject m_holder; // parent of the idle connections and context of their watches
    QHash<QByteArray, QList<QTcpSocket *>> m_idle;
};

} // namespace veltrane
