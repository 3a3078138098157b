#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace veltrane::testing {

// Tells whether code runs inside a socket notifier's activation (its `activated` signal). A
// waiter woken there may end a frame that deletes that very notifier, so wake-ups must come from
// a later turn of the event loop. Watches every object of the main thread while it lives.
class SocketActivationProbe final : public QObject {
public:
    SocketActivationProbe() { QCoreApplication::instance()->installEventFilter(this); }
    ~SocketActivationProbe() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool isInsideActivation() const { return m_depth > 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::SockAct)
            return false;
        // Delivered here, so the probe knows when the delivery ends; `watched` may be deleted
        // inside it.
        ++m_depth;
        watched->event(event);
        --m_depth;
        return true;
    }

private:
    int m_depth = 0;
};

} // namespace veltrane::testing
