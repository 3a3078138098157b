// The CueTimer step of LiveTimerConnection: a raw TCP stream of "$"-terminated JSON frames.
#include "readers/LiveTimerConnection.h"

#include "model/SharedTimerError.h"
#include "readers/CueTimerFrames.h"
#include "readers/CueTimerStatus.h"
#include "readers/LiveTimerConnectionTCP.h"

namespace veltrane {

namespace {

constexpr qint64 cueTimerChunkSize = 65'536;

} // namespace

// Runs until the run is no longer current, which returns quietly, or until a connect, receive or
// address error is thrown. It never returns because the stream ended.
QCoro::Task<void> LiveTimerConnection::readCueTimer(Weak weak, quint64 generation, CancellationToken token)
{
    std::shared_ptr<LiveTimerConnectionTCP> tcp;
    Clock *clock = nullptr;
    QString host;
    int port = 0;
    {
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        const URL &endpoint = self->m_source.endpoint;
        host = endpoint.host();
        // An IPv6 host loses its URL brackets: "[::1]" has 5 characters, so the 3 from index 1
        // remain, "::1".
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        // A missing port becomes 0 and fails the range check below, which also keeps the later
        // narrowing to quint16 from changing the number.
        port = endpoint.port().value_or(0);
        if (host.isEmpty() || port < 1 || port > 65535)
            throw SharedTimerError(SharedTimerError::address);
        clock = &self->m_clock;
        tcp = std::make_shared<LiveTimerConnectionTCP>();
        self->m_tcp = tcp;
    }
    co_await tcp->connectTo(host, quint16(port), *clock, tcpConnectLimit, token);

    QByteArray buffer; // the bytes after the last "$": an unfinished frame
    for (;;) {
        const QByteArray chunk = co_await tcp->receive(cueTimerChunkSize, token);
        // Locked anew for each chunk and let go at the end of the pass, so waiting for bytes does
        // not hold the connection.
        Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        // One chunk may complete no frame, one or several.
        const QList<QByteArray> frames = splitCueTimerFrames(buffer, chunk);
        for (const QByteArray &frame : frames) {
            const auto readings = readCueTimerStatus(frame, self->m_source.id, clock->now());
            self->report(readings);
            // Either callback may end the run, and then the chunk's remaining frames are dropped.
            if (!self->isCurrent(generation, token))
                co_return;
            if (self->onContact)
                self->onContact();
            if (!self->isCurrent(generation, token))
                co_return;
        }
    }
}

} // namespace veltrane
