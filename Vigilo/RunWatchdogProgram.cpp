/*
 * Runs the watchdog coroutine on the Qt event loop until it completes, with Qt's log messages
 * discarded.
 */
#include "Vigilo/RunWatchdogProgram.h"

#include "Vigilo/WatchdogProgram.h"

#include <QCoreApplication>

#include <memory>

#include <unistd.h>

namespace veltrane {

namespace {

void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

QCoro::Task<void> watchThenQuit(std::shared_ptr<WatchdogProgram> program, std::shared_ptr<bool> finished)
{
    co_await program->watchPulses();
    *finished = true;
    QCoreApplication::exit(0);
}

} // namespace

int runWatchdogProgram()
{
    qInstallMessageHandler(discardMessage);
    auto program = std::make_shared<WatchdogProgram>(STDIN_FILENO, SystemClock::shared());
    auto finished = std::make_shared<bool>(false);
    auto task = watchThenQuit(program, finished);
    // The flag decides the end: exec() is entered again if something else quits the loop, and not
    // at all if the coroutine has already finished.
    while (!*finished)
        QCoreApplication::exec();
    return 0;
}

} // namespace veltrane
