#include "stage/StageMessageGuardian.h"

#include "platform/WriteAll.h"

#include "stage/message/StageMessageError.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace veltrane {

namespace {

void ignoreSIGPIPE()
{
    // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the
    // application.
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

[[noreturn]] void throwSystemError(int code, const char *what)
{
    throw std::system_error(code, std::generic_category(), what);
}

// Writes all of `bytes` or throws. The descriptor is non-blocking, so a full pipe fails at once
// with EAGAIN rather than stalling the main thread.
void feed(int fd, const QByteArray &bytes)
{
    if (const int error = writeAll(fd, bytes))
        throwSystemError(error, "Could not feed the Stage Message watchdog");
}

// Reaps `pid` when it has exited, without waiting; true when it has. ECHILD (reaped elsewhere)
// counts as exited.
bool reapIfExited(pid_t pid)
{
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    return result != 0 && !(result < 0 && errno == EINTR);
}

} // namespace

StageMessageGuardian::StageMessageGuardian()
    : StageMessageGuardian(QString())
{
}

StageMessageGuardian::StageMessageGuardian(QString helperPath)
    : m_helperPath(std::move(helperPath))
{
    m_reapTimer.setInterval(250ms);
    QObject::connect(&m_reapTimer, &QTimer::timeout, &m_reapTimer, [this] { reapExitedHelpers(); });
}

StageMessageGuardian::~StageMessageGuardian()
{
    closeSession();
    // Helpers still running now are reaped by init once this process ends.
    reapExitedHelpers();
}

QString StageMessageGuardian::defaultHelperPath()
{
    return QCoreApplication::applicationDirPath() + u"/Vigilo"_s;
}

void StageMessageGuardian::send(qint64 port, QString original, QString owned, std::optional<QString> pending)
{
    if (!m_process)
        launch();
    // A helper that has exited is not replaced within its session: the session fails instead.
    if (!isHelperRunning() || m_input < 0)
        throw StageMessageError(StageMessageError::response);

    const StageMessagePulse pulse {.port = port,
        .original = std::move(original),
        .owned = std::move(owned),
        .pending = std::move(pending),
        .clean = false};
    feed(m_input, pulse.line());
    m_pulse = pulse;
}

void StageMessageGuardian::finish()
{
    if (m_pulse && m_process && isHelperRunning() && m_input >= 0) {
        StageMessagePulse last = *m_pulse;
        last.clean = true;
        try {
            feed(m_input, last.line());
        } catch (...) {
        }
    }
    closeSession();
}

void StageMessageGuardian::stop()
{
    closeSession();
}

void StageMessageGuardian::launch()
{
    ignoreSIGPIPE();
    const QByteArray path = QFile::encodeName(m_helperPath.isEmpty() ? defaultHelperPath() : m_helperPath);

    // Both ends close on exec: the helper gets the reading end only as its standard input, and no
    // later child inherits the writing end (which would keep the helper from seeing the end).
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwSystemError(errno, "Could not start the Stage Message watchdog");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    // The helper starts with default signal handling and its own process group, so that a Ctrl-C
    // meant for the application (which ends the session uncleanly) does not also end the helper
    // that is to clean up after it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    char *const arguments[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (result != 0) {
        ::close(fds[1]);
        throwSystemError(result, "Could not start the Stage Message watchdog");
    }

    // Non-blocking: a helper that stops reading must fail the heartbeat, not freeze the
    // application in a write.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    m_process = pid;
    m_processExited = false;
    m_input = fds[1];
}

bool StageMessageGuardian::isHelperRunning()
{
    if (!m_process || m_processExited)
        return false;
    m_processExited = reapIfExited(*m_process);
    return !m_processExited;
}

void StageMessageGuardian::closeSession()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
    if (m_process && !m_processExited) {
        m_unreaped.append(*m_process);
        if (!m_reapTimer.isActive())
            m_reapTimer.start();
    }
    m_process.reset();
    m_processExited = false;
    m_pulse.reset();
}

// Reaping without ever waiting: a helper finishes its clean-up in its own time (a few seconds at
// most), so its pid is polled with waitpid(WNOHANG) every quarter second until it has exited.
// Only our own helpers' pids are polled (never waitpid(-1), which would steal other children's
// statuses), and no SIGCHLD handler is installed, which could clash with other code's handling.
void StageMessageGuardian::reapExitedHelpers()
{
    m_unreaped.removeIf(reapIfExited);
    if (m_unreaped.isEmpty())
        m_reapTimer.stop();
}

} // namespace veltrane
