#include "stage/ui/MacTimerDisplay.h"

#include "stage/ui/FullScreenTimerView.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QScreen>
#include <QWindow>

namespace veltrane {

MacTimerDisplay::MacTimerDisplay(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

MacTimerDisplay::~MacTimerDisplay()
{
    delete m_window.data();
}

FullScreenTimerView *MacTimerDisplay::view() const
{
    return m_view;
}

void MacTimerDisplay::show(const WatchTimerSnapshot &snapshot, TimerStore &store, Lookup lookup)
{
    if (!m_window)
        m_window = makeWindow();
    QWidget *const window = m_window;
    window->setWindowTitle(snapshot.name);

    delete m_view.data();
    m_view = new FullScreenTimerView(
        store, snapshot.id, std::move(lookup),
        [window = QPointer<QWidget>(window)] {
            // As if the window's own close button had been pressed.
            if (window)
                window->close();
        },
        m_clock, window);
    window->layout()->addWidget(m_view);

    window->show();
    window->raise();
    window->activateWindow();
    // A second show while full screen is reached or on its way only swaps the content.
    if (!(window->windowState() & Qt::WindowFullScreen) && !m_changingFullScreen) {
        m_changingFullScreen = true;
        window->showFullScreen();
    }
}

QWidget *MacTimerDisplay::makeWindow()
{
    auto *const window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("timerDisplayWindow"));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::black);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setMinimumSize(minimumWindowSize);
    window->resize(windowSize);
    auto *const layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);

    // On the screen of the window the user is working in.
    const QWidget *const key = QApplication::activeWindow();
    if (QScreen *const screen = key ? key->screen() : QGuiApplication::primaryScreen()) {
        window->setScreen(screen);
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QRect(QPoint(), windowSize).center());
    }

    window->installEventFilter(this);
    // The native window reports the states it reaches; it exists once created.
    window->winId();
    window->windowHandle()->installEventFilter(this);
    return window;
}

bool MacTimerDisplay::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_window)
        return false;
    if (watched == m_window && event->type() == QEvent::Close) {
        windowWillClose();
    } else if (watched == m_window->windowHandle() && event->type() == QEvent::WindowStateChange
        && event->spontaneous()) {
        // The platform's report of the state reached (entered, left or refused alike).
        m_changingFullScreen = false;
    }
    return false;
}

void MacTimerDisplay::windowWillClose()
{
    QWidget *const closing = m_window;
    m_window = nullptr;
    m_view = nullptr;
    m_changingFullScreen = false;
    closing->deleteLater();
}

} // namespace veltrane
