#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>

#include <functional>

class QSocketNotifier;
class QTcpServer;

namespace veltrane {

// The TCP side of the small HTTP servers (the overlay, LAN sharing): one request per connection.
// It listens on one address and port, keeps a table of open connections with a cap (one more
// is closed at once), gives each connection a lifetime on the continuous clock, reads the
// request head up to CR LF CR LF within a byte limit, hands the head to the owner and sends the
// owner's answer as one write before closing. It knows nothing of HTTP beyond the terminator:
// each server judges its head by its own rules.
//
// Connections are closed without an answer when the peer is refused, when more than the limit
// has arrived (checked after each chunk, before the search, so a terminator beyond the limit does
// not count), when the peer finishes sending before the head ends, and when the lifetime ends
// whatever the exchange has reached. Main thread only. The responder may close the server or
// delete it later, but not delete it from inside the call.
class OneRequestServer final : public QObject {
    Q_OBJECT

public:
    struct Limits {
        // Open at once; the connection beyond is closed unanswered.
        int connections = 0;
        // Of each connection, from its acceptance, answered or not.
        Duration lifetime {0};
        // The most bytes a connection may send before its head is complete.
        qsizetype headBytes = 0;
    };

    // The peer's address text, IPv4-mapped IPv6 addresses unmapped ("::ffff:10.0.0.2" is
    // "10.0.0.2"): whether to serve it. A refused peer is closed at once.
    using PeerFilter = std::function<bool(const QString &peer)>;
    // A complete head (the bytes before CR LF CR LF) of an admitted peer: the whole answer.
    using Responder = std::function<QByteArray(QByteArrayView head, const QString &peer)>;

    OneRequestServer(Clock &clock, Limits limits, PeerFilter admit, Responder respond, QObject *parent = nullptr);
    ~OneRequestServer() override;

    OneRequestServer(const OneRequestServer &) = delete;
    OneRequestServer &operator=(const OneRequestServer &) = delete;

    // Closes first (open connections are dropped), then listens. False when the address cannot
    // be bound (the port is taken); the server is then closed and listenError() says why.
    bool listen(const QHostAddress &address, quint16 port);
    // Why the last listen failed (AddressInUseError: the port is taken); UnknownSocketError after
    // one that listened.
    QAbstractSocket::SocketError listenError() const { return m_listenError; }
    // Stops listening and drops every connection in the table.
    void close();
    bool isListening() const;
    // The bound port (a listen on port 0 picks one); 0 when not listening.
    quint16 port() const;

    // Connections accepted and not yet answered or closed.
    int connectionCount() const { return m_reading; }
    // Sockets not yet closed: the table and answers still being flushed.
    int openSocketCount() const { return int(m_sockets.size()); }

    // The text of an address as the filter sees it.
    static QString peerText(const QHostAddress &address);

Q_SIGNALS:
    // The listener stopped accepting for good (it could not take a connection: out of file
    // descriptors, for one). The server is closed when this is emitted; listen() again to go on.
    void failed();

private:
    // One accepted connection, by its descriptor (no socket object: most are read, answered and
    // closed within the turn that accepts them). Read until answered; then flushed, if the
    // answer did not go out whole at once.
    struct Socket {
        int fd = -1;
        // While waiting for the peer (more of the head, or room for the rest of the answer).
        QSocketNotifier *notifier = nullptr;
        // The head so far; once answered, the answer.
        QByteArray bytes;
        qsizetype sent = 0;
        QString peer;
        bool answered = false;
    };

    void take(qintptr fd);
    void readHead(quint64 id);
    void answer(quint64 id, QByteArrayView head);
    void flush(quint64 id);
    void watch(Socket &socket, quint64 id, bool forWriting);
    void drop(quint64 id);
    void closeSocket(QHash<quint64, Socket>::iterator socket);
    void startSweep();
    static QCoro::Task<void> sweep(QPointer<OneRequestServer> self, Clock &clock, CancellationToken token);
    void expireDue();

    Clock &m_clock;
    const Limits m_limits;
    const PeerFilter m_admit;
    const Responder m_respond;
    QTcpServer *m_listener = nullptr;
    QAbstractSocket::SocketError m_listenError = QAbstractSocket::UnknownSocketError;
    quint64 m_nextID = 0;
    // Every socket not yet closed, answered ones included.
    QHash<quint64, Socket> m_sockets;
    // Of those, the ones not yet answered.
    int m_reading = 0;
    // Where each read lands first: a head that arrives whole is answered from here, uncopied.
    QByteArray m_chunk;
    // When the lifetime of each socket that had to wait ends, in acceptance order (so in deadline
    // order): one sleep serves them all, not one timer per connection.
    struct Deadline {
        Duration at;
        quint64 id = 0;
    };
    std::deque<Deadline> m_deadlines;
    CancellationSource m_sweep;
    bool m_sweeping = false;
};

} // namespace veltrane
