#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkReply;

namespace veltrane {

// Watches one in-flight request of HTTPSession, whatever carries it: gathers the body as the
// transport hands it over, enforces the body limit and both time-outs (stopping the transport),
// and wakes the waiting send() once the exchange is over, always from the event loop so that
// the waiter may drop the transport or the whole session at once.
//
// It is a child of the transport's object and holds the waiter's only Waker, and the posted wake
// is addressed to it: when the transport is deleted under it (its session or manager went away),
// the Waker goes too and the waiter resumes with Cancelled instead of hanging.
class HTTPExchange final : public QObject {
    Q_OBJECT

public:
    enum class Outcome { running, finished, timedOut, bodyTooLarge };

    struct Limits {
        Duration requestTimeout; // idle: restarts whenever headers or bytes arrive
        Duration resourceTimeout; // the whole exchange
        qint64 maximumBodyBytes; // -1: no limit
    };

    // `stop` ends the transport when the exchange ends early (a time-out, the body limit); the
    // exchange ignores whatever the transport reports after that. `clock` must outlive it.
    HTTPExchange(QObject *transport, Limits limits, Clock &clock, Waker waker, std::function<void()> stop);
    ~HTTPExchange() override;

    // An exchange over a Qt reply, a child of it, fed by the reply's signals.
    static HTTPExchange *watching(QNetworkReply *reply, Limits limits, Clock &clock, Waker waker);

    // What the transport reports. Each of these may end the exchange (and call `stop`).
    void noteActivity(); // headers or bytes arrived, or bytes went out
    void declareLength(qint64 declared); // the answer announced a body of this many bytes
    void append(const QByteArray &bodyBytes);
    void finish(); // the transport is done, with an answer or with an error of its own

    Outcome outcome() const { return m_outcome; }
    bool isRunning() const { return m_outcome == Outcome::running; }
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    void end(Outcome outcome);
    Duration deadline() const;

    static QCoro::Task<void> watchTime(QPointer<HTTPExchange> exchange, CancellationToken stop);

    Limits m_limits;
    Clock &m_clock;
    Waker m_waker;
    std::function<void()> m_stop;
    Outcome m_outcome = Outcome::running;
    QByteArray m_body;
    Duration m_started;
    Duration m_lastActivity;
    CancellationSource m_stopWatch;
};

} // namespace veltrane
