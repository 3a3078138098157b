#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace veltrane {

// Turns the ways a quit reaches the process into one signal: SIGTERM, SIGINT and SIGHUP, and a
// quit that Qt itself asks for (QEvent::Quit sent to the application object, as
// QCoreApplication::quit() and the session manager do), which is held back so the quit task
// decides when the event loop ends.
//
// The signal handler only writes a byte to a pipe; the byte is read on the main thread. One
// instance at a time per process; destroying it puts the previous signal handlers back. Main
// thread only.
class QuitRequests : public QObject {
    Q_OBJECT

public:
    explicit QuitRequests(QObject *parent = nullptr);
    ~QuitRequests() override;

    QuitRequests(const QuitRequests &) = delete;
    QuitRequests &operator=(const QuitRequests &) = delete;

    // Whether the signal handlers are installed (they are unless the pipe could not be made).
    bool handlesSignals() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void quitRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readSignalBytes();

    struct SavedHandlers;
    std::unique_ptr<SavedHandlers> m_saved;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace veltrane
