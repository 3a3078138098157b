/*
 * Gives a provider's step access to its connection for as long as its own run is the current one.
 * Every call goes through current(), which locks the weak pointer and has the connection check
 * generation and token. Reports from an ended run are dropped silently, while sendText() throws.
 */
#include "readers/LiveTimerRun.h"

#include "model/SharedTimerError.h"
#include "readers/LiveTimerConnection.h"
#include "readers/LiveTimerConnectionWebSocket.h"

namespace veltrane {

LiveTimerRun::LiveTimerRun(std::weak_ptr<LiveTimerConnection> connection, quint64 generation, CancellationToken token)
    : m_connection(std::move(connection))
    , m_generation(generation)
    , m_token(std::move(token))
{
}

// The returned pointer keeps the connection alive while the caller uses it, callbacks included, so
// hold it no longer than one call.
std::shared_ptr<LiveTimerConnection> LiveTimerRun::current() const
{
    std::shared_ptr<LiveTimerConnection> connection = m_connection.lock();
    if (!connection || !connection->isCurrent(m_generation, m_token))
        return nullptr;
    return connection;
}

bool LiveTimerRun::isCurrent() const
{
    return current() != nullptr;
}

void LiveTimerRun::report(const QList<SharedTimerReading> &readings) const
{
    if (const auto connection = current())
        connection->report(readings);
}

void LiveTimerRun::reportContact() const
{
    const auto connection = current();
    if (connection && connection->onContact)
        connection->onContact();
}

void LiveTimerRun::reportBrowserURL(const URL &url) const
{
    const auto connection = current();
    if (connection && connection->onBrowserURL)
        connection->onBrowserURL(url);
}

void LiveTimerRun::sendText(const QString &text) const
{
    const auto connection = current();
    // A text that cannot be sent must not pass unnoticed, so an ended run and an absent WebSocket
    // both throw.
    if (!connection || !connection->m_webSocket)
        throw SharedTimerError(SharedTimerError::connection);
    connection->m_webSocket->sendText(text);
}

} // namespace veltrane
