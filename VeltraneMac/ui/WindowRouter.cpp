#include "VeltraneMac/ui/WindowRouter.h"

namespace veltrane {

WindowRouter::~WindowRouter()
{
    for (const QPointer<QWidget> &window : std::as_const(m_windows))
        delete window.data();
}

void WindowRouter::add(const QString &identifier, Factory factory)
{
    m_factories.insert(identifier, std::move(factory));
}

QWidget *WindowRouter::open(const QString &identifier)
{
    QWidget *window = m_windows.value(identifier);
    if (!window) {
        const auto factory = m_factories.constFind(identifier);
        if (factory == m_factories.cend())
            return nullptr;
        window = (*factory)();
        window->setAttribute(Qt::WA_DeleteOnClose);
        m_windows.insert(identifier, window);
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QWidget *WindowRouter::window(const QString &identifier) const
{
    return m_windows.value(identifier);
}

} // namespace veltrane
