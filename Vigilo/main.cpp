#include "Vigilo/RunWatchdogProgram.h"

#include <QCoreApplication>

// Vigilo: started by the application for each Stage Message sending session, with the heartbeat
// pipe on standard input. Arguments are ignored.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return veltrane::runWatchdogProgram();
}
