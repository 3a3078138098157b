#include "Vigilo/PulseLineInput.h"

#include <cerrno>
#include <unistd.h>

namespace veltrane {

PulseLineInput::PulseLineInput(int fd, qsizetype lineLimit)
    : m_fd(fd)
    , m_lineLimit(lineLimit)
    , m_notifier(fd, QSocketNotifier::Read)
{
    QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { readAvailable(); });
}

PulseLineInput::~PulseLineInput() = default;

QCoro::Task<std::optional<QByteArray>> PulseLineInput::nextLine(CancellationToken token)
{
    token.throwIfCancelled();
    if (m_lines.empty() && !m_ended) {
        WaitPoint wait(token);
        m_waiter = wait.waker();
        m_notifier.setEnabled(true);
        // Throws Cancelled, touching nothing of `this`, when the input is destroyed meanwhile.
        co_await wait;
    }
    if (m_lines.empty())
        co_return std::nullopt;
    QByteArray line = std::move(m_lines.front());
    m_lines.pop_front();
    co_return line;
}

void PulseLineInput::readAvailable()
{
    // The notifier said readable, so this one read does not block (no O_NONBLOCK needed, which
    // would also change a terminal shared with other programs).
    char buffer[65536];
    const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count > 0)
        append(QByteArrayView(buffer, count));
    else
        endInput();

    // Read no further until the consumer has taken what is here.
    if (!m_lines.empty() || m_ended) {
        m_notifier.setEnabled(false);
        // From the event loop, so the consumer may delete this input when it has its line.
        wakeLater(&m_notifier, m_waiter);
    }
}

void PulseLineInput::append(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        if (!m_discarding) {
            if (m_partial.size() + piece.size() > m_lineLimit) {
                m_discarding = true;
                m_partial.clear();
            } else {
                m_partial += piece;
            }
        }
        if (end < 0)
            return;
        if (!m_discarding)
            m_lines.push_back(std::exchange(m_partial, {}));
        m_discarding = false;
        bytes = bytes.sliced(end + 1);
    }
}

void PulseLineInput::endInput()
{
    if (!m_discarding && !m_partial.isEmpty())
        m_lines.push_back(std::exchange(m_partial, {}));
    m_partial.clear();
    m_ended = true;
}

} // namespace veltrane
