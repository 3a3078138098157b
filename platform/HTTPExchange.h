#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QNetworkReply;

namespace veltrane {

class HTTPContentDecoder;

// Watches one in-flight request of HTTPSession, whatever carries it: gathers the body as the
// transport hands it over (decoding it, when the transport says how it is encoded, one bounded
// step at a time), enforces the body limit on what it holds and both time-outs (stopping the
// transport), and wakes the waiting send() once the exchange is over, always from the event loop
// so that the waiter may drop the transport or the whole session at once.
//
// It is a child of the transport's object and holds the waiter's only Waker, and the posted wake
// is addressed to it: when the transport is deleted under it (its session or manager went away),
// the Waker goes too and the waiter resumes with Cancelled instead of hanging.
class HTTPExchange final : public QObject {
    Q_OBJECT

public:
    enum class Outcome { running, finished, timedOut, bodyTooLarge, undecodable };

    struct Limits {
        Duration requestTimeout; // idle: restarts whenever headers or bytes arrive
        Duration resourceTimeout; // the whole exchange
        qint64 maximumBodyBytes; // -1: no limit
    };

    // `stop` ends the transport when the exchange ends early (a time-out, the body limit); the
    // exchange ignores whatever the transport reports after that. `clock` must outlive it.
    HTTPExchange(QObject *transport, Limits limits, Clock &clock, Waker waker, std::function<void()> stop);
    ~HTTPExchange() override;

    // An exchange over a Qt reply, a child of it, fed by the reply's signals. With `decodes` the
    // reply's body is decoded as its Content-Encoding says (the request offered the encodings
    // itself, so Qt hands the body over as sent).
    static HTTPExchange *watching(QNetworkReply *reply, Limits limits, Clock &clock, Waker waker, bool decodes);

    // What the transport reports. Each of these may end the exchange (and call `stop`).
    void noteActivity(); // headers or bytes arrived, or bytes went out
    void declareLength(qint64 declared); // the answer announced a body of this many bytes
    // The body is sent in that Content-Encoding: what arrives from now on is decoded. False (and
    // the body kept as sent) for an encoding there is no decoder for.
    bool decodeAs(QByteArrayView contentEncoding);
    void append(QByteArrayView bodyBytes); // as sent, before any decoding
    void finish(); // the transport is done, with an answer or with an error of its own

    Outcome outcome() const { return m_outcome; }
    bool isRunning() const { return m_outcome == Outcome::running; }
    bool decodes() const { return m_decoder != nullptr; }
    // The body's bytes as they were sent, before decoding.
    qint64 receivedBytes() const { return m_receivedBytes; }
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    // Adds decoded bytes to the body unless they would take it past the limit.
    bool keep(QByteArrayView bytes);
    void end(Outcome outcome);
    Duration deadline() const;

    static QCoro::Task<void> watchTime(QPointer<HTTPExchange> exchange, CancellationToken stop);

    Limits m_limits;
    Clock &m_clock;
    Waker m_waker;
    std::function<void()> m_stop;
    Outcome m_outcome = Outcome::running;
    std::unique_ptr<HTTPContentDecoder> m_decoder;
    QByteArray m_body;
    qint64 m_receivedBytes = 0;
    Duration m_started;
    Duration m_lastActivity;
    CancellationSource m_stopWatch;
};

} // namespace veltrane
