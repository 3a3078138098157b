/*
 * Turns the bytes of one TCP run into timer readings. open() names the address and empties the
 * buffer; each step() then cuts a chunk into frames and reports them in order.
 */
#include "readers/CueTimerLiveProvider.h"

#include "model/SharedTimerError.h"
#include "readers/CueTimerFrames.h"
#include "readers/CueTimerStatus.h"

namespace veltrane {

// Neither step awaits, so each is done with the provider before it returns.

QCoro::Task<std::optional<LiveTimerStreamAddress>> CueTimerLiveProvider::open(LiveTimerRun)
{
    const URL &endpoint = source().endpoint;
    QString host = endpoint.host();
    // An IPv6 host may come in brackets: "[::1]" becomes "::1".
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    const int port = endpoint.port().value_or(0);
    if (host.isEmpty() || port < 1 || port > 65535)
        throw SharedTimerError(SharedTimerError::address);
    // Bytes left from an earlier run would corrupt this run's first frame.
    m_buffer.clear();
    co_return LiveTimerTCPAddress {host, quint16(port)};
}

QCoro::Task<void> CueTimerLiveProvider::step(LiveTimerRun run, QByteArray chunk)
{
    const QList<QByteArray> frames = splitCueTimerFrames(m_buffer, chunk);
    for (const QByteArray &frame : frames) {
        run.report(readCueTimerStatus(frame, source().id, clock().now()));
        // Reporting may end the run; the chunk's remaining frames are then dropped.
        if (!run.isCurrent())
            co_return;
        run.reportContact();
        if (!run.isCurrent())
            co_return;
    }
}

} // namespace veltrane
