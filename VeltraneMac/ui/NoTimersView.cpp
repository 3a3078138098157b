/*
 * Lays out a centred column with a title, a hint and the buttons that lead out of the empty state.
 * Clicks are passed on as the view's own signals, so the view acts on nothing itself. The
 * constructor makes the widgets once, and setState then only enables, disables, shows or hides
 * them.
 */
#include "VeltraneMac/ui/NoTimersView.h"

#include "VeltraneMac/ui/AddTimerSourceButton.h"
#include "VeltraneMac/ui/MacLook.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace veltrane {

NoTimersView::NoTimersView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("empty-state"));
    auto *const layout = new QVBoxLayout(this);
    // Centres the column as a block in whatever space the view gets, instead of spreading the rows
    // over its height.
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(12);
    auto *const titleRow = new QHBoxLayout();
    titleRow->setAlignment(Qt::AlignCenter);
    auto *const icon = new QLabel();
    look::setSymbol(*icon, look::Symbol::timer);
    titleRow->addWidget(icon);
    auto *const title = new QLabel(QStringLiteral("No Timers"));
    title->setObjectName(QStringLiteral("empty-title"));
    look::setTextStyle(*title, look::TextStyle::largeTitle);
    titleRow->addWidget(title);
    layout->addLayout(titleRow);
    auto *const text = new QLabel(description);
    text->setObjectName(QStringLiteral("empty-description"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    look::setTextStyle(*text, look::TextStyle::body, true);
    layout->addWidget(text);

    m_create = new QPushButton(QStringLiteral("Create Timer\u2026"));
    m_create->setObjectName(QStringLiteral("empty-create-timer"));
    look::setProminent(*m_create);
    look::setSymbol(*m_create, look::Symbol::timer);
    connect(m_create, &QPushButton::clicked, this, &NoTimersView::createTimerRequested);
    layout->addWidget(m_create, 0, Qt::AlignHCenter);
    // Focusing the view focuses its first action.
    setFocusProxy(m_create);
    m_addSource = new AddTimerSourceButton(QStringLiteral("empty-timer-source-menu"));
    m_addSource->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The menu can ask for a new timer too; both ways raise the same signal, so a listener needs
    // one handler and cannot tell them apart.
    connect(m_addSource, &AddTimerSourceButton::createTimerRequested, this, &NoTimersView::createTimerRequested);
    connect(m_addSource, &AddTimerSourceButton::newSourceRequested, this, &NoTimersView::newSourceRequested);
    layout->addWidget(m_addSource, 0, Qt::AlignHCenter);
    m_stopSending = new QPushButton(QStringLiteral("Stop Sending"));
    m_stopSending->setObjectName(QStringLiteral("empty-stop-sending"));
    connect(m_stopSending, &QPushButton::clicked, this, &NoTimersView::stopSendingRequested);
    layout->addWidget(m_stopSending, 0, Qt::AlignHCenter);
}

// Call this before the view is first shown: the constructor leaves "Stop Sending" visible and
// "Create Timer…" enabled. `busy` reaches only the source menu, so the create button follows
// `canCreate` alone.
void NoTimersView::setState(bool busy, bool canCreate, bool sending)
{
    m_addSource->setAvailable(busy, canCreate);
    m_create->setEnabled(canCreate);
    m_stopSending->setVisible(sending);
}

} // namespace veltrane
