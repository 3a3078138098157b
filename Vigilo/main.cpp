#include "Vigilo/RunWatchdogProgram.h"
#include "platform/QueuedWorkAtExit.h"

#include <QCoreApplication>

// Vigilo: started by the application for each Stage Message sending session, with the heartbeat
// pipe on standard input. Arguments are ignored.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The watchdog cancels its waits as it ends; delivered after the loop, so no frame is left.
    const veltrane::QueuedWorkAtExit queuedWorkAtExit;
    return veltrane::runWatchdogProgram();
}
