#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

class QTcpSocket;

namespace veltrane {

// One client TCP stream of a streaming connection, read one chunk at a time. Once the peer has
// closed its side or the stream failed, every wait throws SharedTimerError(connection), and
// bytes still buffered are not used. Wake-ups are posted to the event loop. Main thread only;
// callers hold it (shared) while they await it.
class LiveTimerConnectionTCP {
public:
    LiveTimerConnectionTCP();
    LiveTimerConnectionTCP(const LiveTimerConnectionTCP &) = delete;
    LiveTimerConnectionTCP &operator=(const LiveTimerConnectionTCP &) = delete;
    ~LiveTimerConnectionTCP();

    // Connects; fails with connection when not connected within `limit` on `clock`.
    QCoro::Task<void> connectTo(QString host, quint16 port, Clock &clock, Duration limit, CancellationToken token);
    // The next 1 to `maximum` bytes.
    QCoro::Task<QByteArray> receive(qint64 maximum, CancellationToken token);
    // Resets the stream at once.
    void abort();

private:
    void markClosed();

    QTcpSocket *m_socket;
    bool m_closed = false;
    Waker m_waiter;
};

} // namespace veltrane
