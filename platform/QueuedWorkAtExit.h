#pragma once

namespace veltrane {

// Delivers what is still queued for the main thread once its event loop has stopped: the
// cancellations and wake-ups that owners queue as they are destroyed (a cancellation reaches
// its waiters from the event loop, never inside cancel()), and the objects left to
// deleteLater(). Without this, every coroutine an owner cancels on its way out stays suspended
// and its frame is never freed. Runs turn after turn until one delivers nothing; work that keeps
// queueing more is cut off after a bounded number of turns rather than hanging the exit.
void deliverQueuedWork();

// Declared in main() right after the application object, so that it ends after every other local
// (each cancelling its work as it goes) and before the application object.
class QueuedWorkAtExit {
public:
    QueuedWorkAtExit() = default;
    QueuedWorkAtExit(const QueuedWorkAtExit &) = delete;
    QueuedWorkAtExit &operator=(const QueuedWorkAtExit &) = delete;
    ~QueuedWorkAtExit() { deliverQueuedWork(); }
};

} // namespace veltrane
