#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace veltrane {

// Watches one in-flight reply of HTTPSession: gathers the body as it arrives, enforces the
// body limit and both time-outs (aborting the reply), and wakes the waiting send() once the
// exchange is over, always from the event loop so that the waiter may drop the reply or the
// whole session at once.
//
// It is a child of the reply and holds the waiter's only Waker, and the posted wake is
// addressed to it: when the reply is deleted under it (its manager went away), the Waker goes
// too and the waiter resumes with Cancelled instead of hanging.
class HTTPExchange final : public QObject {
    Q_OBJECT

public:
    enum class Outcome { running, finished, timedOut, bodyTooLarge };

    struct Limits {
        Duration requestTimeout; // idle: restarts whenever headers or bytes arrive
        Duration resourceTimeout; // the whole exchange
        qint64 maximumBodyBytes; // -1: no limit
    };

    // `clock` must outlive the exchange.
    HTTPExchange(QNetworkReply *reply, Limits limits, Clock &clock, Waker waker);
    ~HTTPExchange() override;

    Outcome outcome() const { return m_outcome; }
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    void noteActivity();
    void checkDeclaredLength();
    void readAvailable();
    void end(Outcome outcome);
    Duration deadline() const;

    static QCoro::Task<void> watchTime(QPointer<HTTPExchange> exchange, CancellationToken stop);

    QNetworkReply *m_reply;
    Limits m_limits;
    Clock &m_clock;
    Waker m_waker;
    Outcome m_outcome = Outcome::running;
    QByteArray m_body;
    Duration m_started;
    Duration m_lastActivity;
    CancellationSource m_stopWatch;
};

} // namespace veltrane
