/*
 * Funnels POSIX signals and Qt's own quit events into quitRequested. The event filter goes in
 * before the pipe is made, so Qt's quits are caught even when the pipe fails. A signal passes from
 * handler to pipe to notifier to readSignalBytes, which runs from the event loop. The descriptors
 * are file-wide because a signal handler is given no object.
 */
#include "VeltraneMac/QuitRequests.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace veltrane {

namespace {
Q_LOGGING_CATEGORY(logQuit, "veltrane.app")

constexpr std::array quitSignals {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; the handler reads only the write end, which is set before it is installed.
int signalPipe[2] = {-1, -1};

void writeSignalByte(int)
{
    // The interrupted code may be about to test errno, which write can change.
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a request; nothing more is needed.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

struct QuitRequests::SavedHandlers {
    std::array<struct sigaction, quitSignals.size()> previous {};
};

QuitRequests::QuitRequests(QObject *parent)
    : QObject(parent)
{
    if (QCoreApplication *const application = QCoreApplication::instance())
        application->installEventFilter(this);

    // Non-blocking, so a full pipe can't stall the handler and the read loop ends once the pipe is
    // empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(logQuit) << "No pipe for the quit signals; SIGTERM, SIGINT and SIGHUP keep their default action";
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    m_saved = std::make_unique<SavedHandlers>();
    struct sigaction action { };
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction(quitSignals[i], &action, &m_saved->previous[i]);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitRequests::readSignalBytes);
}

QuitRequests::~QuitRequests()
{
    if (!m_saved)
        return;
    // Handlers go back first, so no late signal writes to a closed descriptor.
    for (std::size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction(quitSignals[i], &m_saved->previous[i], nullptr);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void QuitRequests::readSignalBytes()
{
    char bytes[64];
    bool any = false;
    // Drains the pipe, so three signals waiting together give one quitRequested.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        Q_EMIT quitRequested();
}

bool QuitRequests::eventFilter(QObject *watched, QEvent *event)
{
    // An application filter sees other objects' events too, hence the test of the receiver.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        Q_EMIT quitRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace veltrane
