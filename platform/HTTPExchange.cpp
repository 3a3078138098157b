#include "platform/HTTPExchange.h"

#include "platform/HTTPContentDecoder.h"

#include <QNetworkReply>

#include <algorithm>

namespace veltrane {

HTTPExchange::HTTPExchange(QObject *transport, Limits limits, Clock &clock, Waker waker, std::function<void()> stop)
    : QObject(transport)
    , m_limits(limits)
    , m_clock(clock)
    , m_waker(std::move(waker))
    , m_stop(std::move(stop))
    , m_started(clock.continuousTime())
    , m_lastActivity(m_started)
{
    watchTime(QPointer<HTTPExchange>(this), m_stopWatch.token());
}

HTTPExchange::~HTTPExchange()
{
    m_stopWatch.cancel();
}

HTTPExchange *HTTPExchange::watching(QNetworkReply *reply, Limits limits, Clock &clock, Waker waker, bool decodes)
{
    // abort() emits finished at once; the exchange has its outcome by then and ignores it.
    auto *exchange = new HTTPExchange(reply, limits, clock, std::move(waker), [reply] { reply->abort(); });
    connect(reply, &QNetworkReply::metaDataChanged, exchange, [exchange, reply, decodes] {
        exchange->noteActivity();
        if (decodes && !exchange->decodes() && exchange->decodeAs(reply->rawHeader("Content-Encoding")))
            return; // the announced length is the encoded one
        bool ok = false;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok)
            exchange->declareLength(declared);
    });
    connect(reply, &QNetworkReply::readyRead, exchange, [exchange, reply] {
        exchange->noteActivity();
        exchange->append(reply->readAll());
    });
    connect(reply, &QNetworkReply::uploadProgress, exchange, [exchange] { exchange->noteActivity(); });
    connect(reply, &QNetworkReply::downloadProgress, exchange, [exchange] { exchange->noteActivity(); });
    connect(reply, &QNetworkReply::finished, exchange, [exchange, reply] {
        if (!exchange->isRunning())
            return;
        exchange->append(reply->readAll());
        exchange->finish();
    });
    return exchange;
}

void HTTPExchange::noteActivity()
{
    if (m_outcome == Outcome::running)
        m_lastActivity = m_clock.continuousTime();
}

void HTTPExchange::declareLength(qint64 declared)
{
    if (m_outcome == Outcome::running && m_limits.maximumBodyBytes >= 0 && declared > m_limits.maximumBodyBytes)
        end(Outcome::bodyTooLarge);
}

bool HTTPExchange::decodeAs(QByteArrayView contentEncoding)
{
    m_decoder = HTTPContentDecoder::forEncoding(contentEncoding);
    return m_decoder != nullptr;
}

void HTTPExchange::append(QByteArrayView bodyBytes)
{
    if (m_outcome != Outcome::running || bodyBytes.isEmpty())
        return;
    m_receivedBytes += bodyBytes.size();
    if (!m_decoder) {
        keep(bodyBytes);
        return;
    }
    // Step by step, so that an answer that expands without end stops at the limit.
    const auto result = m_decoder->decode(bodyBytes, [this](QByteArrayView step) { return keep(step); });
    if (result == HTTPContentDecoder::Result::undecodable)
        end(Outcome::undecodable);
}

bool HTTPExchange::keep(QByteArrayView bytes)
{
    if (m_outcome != Outcome::running)
        return false;
    if (m_limits.maximumBodyBytes >= 0 && m_body.size() + bytes.size() > m_limits.maximumBodyBytes) {
        end(Outcome::bodyTooLarge);
        return false;
    }
    m_body += bytes;
    return true;
}

void HTTPExchange::finish()
{
    end(Outcome::finished);
}

void HTTPExchange::end(Outcome outcome)
{
    if (m_outcome != Outcome::running)
        return;
    m_outcome = outcome;
    m_stopWatch.cancel();
    if (outcome != Outcome::finished) {
        m_body.clear();
        m_stop();
    }
    // Never resume the waiter from inside the transport's signals: it may delete the transport
    // or the session as soon as it runs. If this exchange goes first, the Waker goes with it.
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
