#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace veltrane {

// A client TCP connection that is only read from: the source verifier's port test and its
// CueTimer probe. It starts connecting when made and is closed when destroyed.
//
// Once the stream failed, was cancelled or the peer ended it, receive() throws
// SharedTimerError(connection), also for the chunk that arrived together with the end of the
// stream: after each read the socket is peeked for an end that is already pending.
//
// A plain non-blocking socket with a notifier only while it waits: the nearby search makes
// thousands of these, most of them refused or unanswered. A host name is looked up first and its
// addresses tried in turn.
//
// Main thread only. Wake-ups are posted to the event loop; whoever awaits it holds it by a
// shared_ptr, and a limit task may hold it weakly and cancel it.
class TimerProbeConnection {
public:
    enum class State {
        preparing,
        ready,
        // Refused, reset, ended by the peer, or cancelled.
        failed,
    };

    TimerProbeConnection(const QString &host, quint16 port);
    TimerProbeConnection(const TimerProbeConnection &) = delete;
    TimerProbeConnection &operator=(const TimerProbeConnection &) = delete;
    ~TimerProbeConnection();

    State state() const { return m_state; }

    // Returns once the state is no longer preparing (at once when it is not).
    QCoro::Task<void> waitUntilSettled(CancellationToken token);
    // The next 1 to `maximum` bytes, waiting through the connecting.
    QCoro::Task<QByteArray> receive(qint64 maximum, CancellationToken token);
    // Closes the connection at once; a waiting call resumes and sees it failed.
    void cancel();

    // Cancels `connection` once `limit` has passed on `clock` (on uptime when `onUptime`),
    // unless `token` is cancelled first or the connection is gone. Limits begun within 10 ms of
    // each other share one timer and end together, each after at least its `limit`.
    static void cancelAfter(std::weak_ptr<TimerProbeConnection> connection, Clock &clock, Duration limit, bool onUptime,
        CancellationToken token);

private:
    // Connects to the first of the addresses left; failed when none connects.
    void connectToNext();
    // The outcome of a connection attempt (an errno value, 0 when made).
    void settle(int error);
    void waitForReading();
    void fail();
    void close();
    bool endOfStreamPending() const;

    quint16 m_port;
    QList<QHostAddress> m_addresses;
    int m_descriptor = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // Receives the wake-ups and the host lookup; goes with the connection.
    QObject m_context;
    State m_state = State::preparing;
    Waker m_waiter;
    // The shared limits this connection is in: while any connection of a round lives, its timer
    // runs.
    std::vector<std::shared_ptr<void>> m_limitTickets;
};

} // namespace veltrane
