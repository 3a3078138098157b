#include "platform/QueuedWorkAtExit.h"

#include <QCoreApplication>
#include <QEvent>

namespace veltrane {

namespace {

// Counts the events delivered to the main thread's objects: the application's event filters see
// every one of them.
class DeliveryCounter : public QObject {
public:
    int count = 0;

    bool eventFilter(QObject *, QEvent *) override
    {
        ++count;
        return false;
    }
};

constexpr int maximumTurns = 1000;

} // namespace

void deliverQueuedWork()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    DeliveryCounter counter;
    application->installEventFilter(&counter);
    for (int turn = 0; turn < maximumTurns; ++turn) {
        counter.count = 0;
        QCoreApplication::sendPostedEvents();
        // Outside a running loop Qt holds back deleteLater() made at this level unless asked for it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (counter.count == 0)
            break;
    }
    application->removeEventFilter(&counter);
}

} // namespace veltrane
