/*
 * Lets a test act as the far end of a timer connection: each report method passes its argument
 * straight to the callback the owner has set, and does nothing when none is set. The factory hands
 * out such connections and notes them under their source's ID in a shared state, through which the
 * test later finds them.
 */
#include "tests/support/FakeTimerConnection.h"

#include <algorithm>

namespace veltrane::testing {

void FakeTimerConnection::deliver(const QList<SharedTimerReading> &readings)
{
    if (onReadings)
        onReadings(readings);
}

void FakeTimerConnection::contact()
{
    if (onContact)
        onContact();
}

void FakeTimerConnection::reportBrowserURL(const URL &url)
{
    if (onBrowserURL)
        onBrowserURL(url);
}

void FakeTimerConnection::reportSelection(const PlanningCenterSelection &selection)
{
    if (onPlanningCenterSelection)
        onPlanningCenterSelection(selection);
}

void FakeTimerConnection::reportComputerName(const QString &name)
{
    if (onComputerName)
        onComputerName(name);
}

void FakeTimerConnection::fail(std::optional<SharedTimerError> error)
{
    // Set before the callback, so an owner that reads lastError() from inside it sees the new
    // error.
    m_lastError = std::move(error);
    if (onFailure) {
        // A copy: the owner may drop this connection from inside the call.
        const auto callback = onFailure;
        callback();
    }
}

FakeTimerConnectionFactory::FakeTimerConnectionFactory()
    : m_state(std::make_shared<State>())
{
}

TimerConnectionFactory FakeTimerConnectionFactory::factory() const
{
    // The function holds the state by shared_ptr and not through this object, which may be gone
    // when it is called.
    return [state = m_state](const SharedTimerSource &source) -> std::shared_ptr<TimerConnection> {
        auto connection = std::make_shared<FakeTimerConnection>(source);
        // Stored as a weak_ptr, so the record does not keep a connection alive that its owner has
        // dropped.
        state->made.emplace_back(source.id, connection);
        return connection;
    };
}

int FakeTimerConnectionFactory::madeCount() const
{
    return int(m_state->made.size());
}

int FakeTimerConnectionFactory::madeCount(const QUuid &sourceID) const
{
    return int(std::count_if(
        m_state->made.cbegin(), m_state->made.cend(), [&](const auto &entry) { return entry.first == sourceID; }));
}

std::shared_ptr<FakeTimerConnection> FakeTimerConnectionFactory::latest(const QUuid &sourceID) const
{
    // Searched from the back, because a source that reconnects has several entries. If the newest
    // has expired, lock() gives null and older ones are not tried.
    const auto found = std::find_if(
        m_state->made.crbegin(), m_state->made.crend(), [&](const auto &entry) { return entry.first == sourceID; });
    return found == m_state->made.crend() ? nullptr : found->second.lock();
}

} // namespace veltrane::testing
