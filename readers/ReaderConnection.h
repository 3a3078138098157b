#pragma once

#include "model/SharedTimerError.h"
#include "model/TimerConnection.h"
#include "platform/Cancellation.h"
#include "platform/SharedTask.h"

#include <exception>
#include <memory>
#include <optional>

namespace veltrane {

// What the polled and the streaming connection share: which run is current, the run's task, and
// the first error, kept in lastError() and reported once through onFailure. A run is identified by
// its generation, so tasks it started besides its own (a health loop, a name lookup) can tell
// whether their run is still the current one. Main thread only.
class ReaderConnection : public TimerConnection {
public:
    std::optional<SharedTimerError> lastError() const final { return m_lastError; }

protected:
    // Ends the run left over and makes `body(generation, token)` the current one; clears
    // lastError(). The run begins on the next turn of the event loop, so start() itself never
    // reports.
    template <typename Body> void beginRun(Body body)
    {
        endRun();
        m_lastError.reset();
        m_run = SharedTask<void>::start([body = std::move(body), generation = m_generation](
                                            CancellationToken token) { return body(generation, token); });
    }
    // The current run stops being current and its task is cancelled.
    void endRun();

    quint64 currentGeneration() const { return m_generation; }
    // Nothing is reported unless the run is still current and was not cancelled.
    bool isCurrent(quint64 generation, const CancellationToken &token) const;
    // For the current run only: keeps the error, mapped onto SharedTimerError, and calls onFailure.
    void fail(quint64 generation, const CancellationToken &token, std::exception_ptr error);
    void report(const QList<SharedTimerReading> &readings);

private:
    std::optional<SharedTimerError> m_lastError;
    SharedTask<void> m_run;
    quint64 m_generation = 0;
};

// The connection a task works for; Cancelled once it is gone.
template <typename Connection> std::shared_ptr<Connection> lockOrCancel(const std::weak_ptr<Connection> &weak)
{
    std::shared_ptr<Connection> connection = weak.lock();
    if (!connection)
        throw Cancelled();
    return connection;
}

} // namespace veltrane
