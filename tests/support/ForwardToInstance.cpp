// A second start of the program, as main() makes it, for the single-instance tests:
//   veltrane_forward_to_instance <folder> [arguments...]
// Exits 0 when the message went to the instance listening in <folder>, 2 when it found none and
// became the first instance itself, 1 when no instance could be had.
#include "platform/InstanceMessage.h"
#include "platform/QueuedWorkAtExit.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A first instance's server cancels its waits as it ends; delivered before the exit.
    const veltrane::QueuedWorkAtExit queuedWorkAtExit;
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return 1;
    const QString folder = arguments.takeFirst();
    const auto start = veltrane::startSingleInstance(
        folder, veltrane::instanceMessageLine(arguments), veltrane::SystemClock::shared(), std::chrono::seconds(0));
    switch (start.role) {
    case veltrane::SingleInstanceStart::Role::forwarded:
        return 0;
    case veltrane::SingleInstanceStart::Role::first:
        return 2;
    case veltrane::SingleInstanceStart::Role::unavailable:
        return 1;
    }
    return 1;
}
