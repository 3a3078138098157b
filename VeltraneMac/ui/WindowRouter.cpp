/*
 * Creates, positions and raises windows on request. Each comes from the factory registered under
 * its identifier, so add() has to precede open() for that identifier. The QPointer table is the
 * record of what is open, because its entries turn null once Qt deletes a closed window. Only a
 * newly made secondary window goes through place(); one that is already open keeps its position.
 */
#include "VeltraneMac/ui/WindowRouter.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include <algorithm>

namespace veltrane {

WindowRouter::~WindowRouter()
{
    // Entries of windows closed earlier are null, and deleting null does nothing.
    for (const QPointer<QWidget> &window : std::as_const(m_windows))
        delete window.data();
}

void WindowRouter::add(const QString &identifier, Factory factory)
{
    m_factories.insert(identifier, std::move(factory));
}

QWidget *WindowRouter::open(const QString &identifier)
{
    // An identifier not opened yet and one whose window was deleted both give null, so both lead
    // to the factory.
    QWidget *window = m_windows.value(identifier);
    if (!window) {
        const auto factory = m_factories.constFind(identifier);
        if (factory == m_factories.cend())
            return nullptr;
        window = (*factory)();
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (identifier != m_main) {
            place(*window);
            // As a dialog closes on Escape; only while this window is the active one.
            new QShortcut(QKeySequence::Cancel, window, window, &QWidget::close);
        }
        m_windows.insert(identifier, window);
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void WindowRouter::place(QWidget &window) const
{
    QWidget *const main = m_windows.value(m_main);
    const bool overMain = main && main->isVisible() && !main->isMinimized();
    QScreen *const screen = main ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The window manager's frame, as it has drawn the main window's.
    const QMargins frameMargins = overMain ? QMargins(main->geometry().left() - main->frameGeometry().left(),
                                      main->geometry().top() - main->frameGeometry().top(),
                                      main->frameGeometry().right() - main->geometry().right(),
                                      main->frameGeometry().bottom() - main->geometry().bottom())
                                           : QMargins();
    const QSize room = available.marginsRemoved(frameMargins).size();
    // The minimum size beats the current one and the room beats both: 400x300 with a minimum of
    // 500x200 becomes 500x300.
    QRect frame(QPoint(), window.size().expandedTo(window.minimumSize()).boundedTo(room));
    frame = frame.marginsAdded(frameMargins);
    frame.moveCenter(overMain ? main->frameGeometry().center() : available.center());
    // QRect::right() is left + width - 1, hence the + 1: a 500-wide frame on a screen spanning 0
    // to 1919 may start at 1420 at most. Bounding the size to the room keeps the upper limit from
    // falling below the lower, which std::clamp requires.
    frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() - frame.height() + 1));
    window.resize(frame.marginsRemoved(frameMargins).size());
    window.move(frame.topLeft());
    if (overMain) {
        // Forces the native window into being; until then windowHandle() may be null.
        window.winId();
        window.windowHandle()->setTransientParent(main->windowHandle());
    }
}

QWidget *WindowRouter::window(const QString &identifier) const
{
    return m_windows.value(identifier);
}

} // namespace veltrane
