#include "platform/HTTPExchange.h"

#include <QNetworkReply>

#include <algorithm>

namespace veltrane {

HTTPExchange::HTTPExchange(QNetworkReply *reply, Limits limits, Clock &clock, Waker waker)
    : QObject(reply)
    , m_reply(reply)
    , m_limits(limits)
    , m_clock(clock)
    , m_waker(std::move(waker))
    , m_started(clock.continuousTime())
    , m_lastActivity(m_started)
{
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        noteActivity();
        checkDeclaredLength();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        noteActivity();
        readAvailable();
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this] { noteActivity(); });
    connect(reply, &QNetworkReply::downloadProgress, this, [this] { noteActivity(); });
    connect(reply, &QNetworkReply::finished, this, [this] {
        readAvailable();
        end(Outcome::finished);
    });
    watchTime(QPointer<HTTPExchange>(this), m_stopWatch.token());
}

HTTPExchange::~HTTPExchange()
{
    m_stopWatch.cancel();
}

void HTTPExchange::noteActivity()
{
    if (m_outcome == Outcome::running)
        m_lastActivity = m_clock.continuousTime();
}

void HTTPExchange::checkDeclaredLength()
{
    if (m_outcome != Outcome::running || m_limits.maximumBodyBytes < 0)
        return;
    bool ok = false;
    const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && declared > m_limits.maximumBodyBytes)
        end(Outcome::bodyTooLarge);
}

void HTTPExchange::readAvailable()
{
    if (m_outcome != Outcome::running)
        return;
    m_body += m_reply->readAll();
    if (m_limits.maximumBodyBytes >= 0 && m_body.size() > m_limits.maximumBodyBytes)
        end(Outcome::bodyTooLarge);
}

void HTTPExchange::end(Outcome outcome)
{
    if (m_outcome != Outcome::running)
        return;
    m_outcome = outcome;
    m_stopWatch.cancel();
    if (outcome != Outcome::finished) {
        m_body.clear();
        m_reply->abort(); // emits finished at once; ignored now that the outcome is set
    }
    // Never resume the waiter from inside the reply's signals: it may delete the reply or the
    // session as soon as it runs. If this exchange goes first, the Waker goes with it.
    wakeLater(this, m_waker);
}

Duration HTTPExchange::deadline() const
{
    return std::min(m_lastActivity + m_limits.requestTimeout, m_started + m_limits.resourceTimeout);
}

QCoro::Task<void> HTTPExchange::watchTime(QPointer<HTTPExchange> exchange, CancellationToken stop)
{
    // Sleeps until the earlier deadline, then looks again: activity in between only moves the
    // idle deadline later, so the sleep never needs to be restarted.
    try {
        while (exchange && exchange->m_outcome == Outcome::running) {
            const Duration remaining = exchange->deadline() - exchange->m_clock.continuousTime();
            if (remaining.count() <= 1e-9) {
                exchange->end(Outcome::timedOut);
                co_return;
            }
            co_await exchange->m_clock.sleep(remaining, stop);
        }
    } catch (const Cancelled &) {
        // The exchange ended or went away.
    }
}

} // namespace veltrane
