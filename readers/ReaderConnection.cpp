/*
 * Ending a run raises the generation, so a task left over from it finds that it is no longer
 * current and its error is dropped.
 */
#include "readers/ReaderConnection.h"

#include "readers/ProviderErrorMapping.h"

namespace veltrane {

void ReaderConnection::endRun()
{
    ++m_generation;
    m_run.cancel();
    m_run = {};
}

bool ReaderConnection::isCurrent(quint64 generation, const CancellationToken &token) const
{
    return !token.isCancelled() && generation == m_generation;
}

void ReaderConnection::fail(quint64 generation, const CancellationToken &token, std::exception_ptr error)
{
    if (!isCurrent(generation, token))
        return;
    m_lastError = mapToSharedTimerError(error);
    if (onFailure)
        onFailure();
}

// Does not check the run itself; the caller must have done so just before.
void ReaderConnection::report(const QList<SharedTimerReading> &readings)
{
    if (onReadings)
        onReadings(readings);
}

} // namespace veltrane
