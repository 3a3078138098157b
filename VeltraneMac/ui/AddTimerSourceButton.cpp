/*
 * Builds a tool button whose press opens a menu it owns, and turns a chosen entry into a signal
 * for the listener to act on. The constructor makes the menu once; setAvailable later changes what
 * is enabled, and relies on the menu and m_create being in place by then.
 */
#include "VeltraneMac/ui/AddTimerSourceButton.h"

#include "VeltraneMac/ui/MacLook.h"

#include <QMenu>

namespace veltrane {

AddTimerSourceButton::AddTimerSourceButton(const QString &objectName, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(objectName);
    setText(QStringLiteral("Add Timer Source"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    look::setSymbol(*this, look::Symbol::plus);
    auto *const menu = new QMenu(this);
    menu->setObjectName(objectName + QStringLiteral("-items"));
    m_create = menu->addAction(QStringLiteral("Create Timer\u2026"));
    m_create->setObjectName(QStringLiteral("create-timer"));
    connect(m_create, &QAction::triggered, this, &AddTimerSourceButton::createTimerRequested);
    menu->addSeparator();
    // The array ends with the constructor. That is fine because the text is converted to a QString
    // and the lambda holds kind by value.
    const std::pair<const char *, NewSource> entries[] = {
        {"Planning Center", NewSource::planningCenter},
        {"Resi Studio Preview", NewSource::resi},
        {"ProPresenter", NewSource::proPresenter},
        {"Nearby or Manual Source\u2026", NewSource::local},
    };
    for (const auto &[text, kind] : entries)
        connect(menu->addAction(QString::fromUtf8(text)), &QAction::triggered, this,
            [this, kind] { Q_EMIT newSourceRequested(kind); });
    setMenu(menu);
}

void AddTimerSourceButton::setAvailable(bool busy, bool canCreate)
{
    // Set only when they differ: this runs on every store change, and Qt does work for an
    // unchanged action. A widget's own setting is its forced-disabled mark.
    if (testAttribute(Qt::WA_ForceDisabled) != busy)
        setEnabled(!busy);
    if (QMenu *const items = menu(); items->testAttribute(Qt::WA_ForceDisabled) != busy)
        items->setEnabled(!busy);
    // The action's own state is set even while the menu as a whole is disabled, so it is already
    // right when busy ends.
    if (m_create->isEnabled() != canCreate)
        m_create->setEnabled(canCreate);
}

} // namespace veltrane
