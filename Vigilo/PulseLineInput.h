#pragma once

#include "platform/Cancellation.h"
#include "platform/WaitPoint.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <deque>
#include <optional>

#include <qcoro/qcorotask.h>

namespace veltrane {

// The lines of a file descriptor (Vigilo's standard input), delivered on the main thread as the
// bytes arrive. A line ends at a line feed; the bytes after the last one form a final line at
// the end of input. Lines longer than `lineLimit` bytes are dropped while they stream by, so a
// writer cannot make the reader hold more than that. The descriptor is not closed here.
class PulseLineInput {
public:
    PulseLineInput(int fd, qsizetype lineLimit);
    PulseLineInput(const PulseLineInput &) = delete;
    PulseLineInput &operator=(const PulseLineInput &) = delete;
    ~PulseLineInput();

    // The next line, or none at the end of input or after a read error. Throws Cancelled when
    // `token` is cancelled or the input is destroyed while waiting. One waiter at a time.
    QCoro::Task<std::optional<QByteArray>> nextLine(CancellationToken token = {});

private:
    void readAvailable();
    void append(QByteArrayView bytes);
    void endInput();

    int m_fd;
    qsizetype m_lineLimit;
    QSocketNotifier m_notifier;
    QByteArray m_partial;
    bool m_discarding = false; // the current line is over the limit
    std::deque<QByteArray> m_lines;
    bool m_ended = false;
    Waker m_waiter;
};

} // namespace veltrane
