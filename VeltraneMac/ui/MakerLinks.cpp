/*
 * Adds menu entries and a link-like button that open the maker's pages through the URLOpener they
 * are given. The menu functions share one helper, which creates the action and joins its trigger
 * to the address; the section builds its own button and hands the finished group box to the caller
 * to place.
 */
#include "VeltraneMac/ui/MakerLinks.h"

#include "announcements/MakerPageURLs.h"
#include "platform/URLOpener.h"

#include <QAction>
#include <QFont>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace veltrane::makerLinks {

namespace {
QAction *addLink(QMenu &menu, const QString &objectName, const QString &label, const QUrl &url, URLOpener &links)
{
    QAction *const action = menu.addAction(label);
    action->setObjectName(objectName);
    // The address is copied into the handler but `links` is only referenced. With `menu` as the
    // context, the connection ends when the menu is destroyed.
    QObject::connect(action, &QAction::triggered, &menu, [&links, url] { links.open(url); });
    return action;
}
} // namespace

void addProductLinks(QMenu &menu, URLOpener &links)
{
    addLink(menu, QStringLiteral("drovik"), QStringLiteral("Drovik"), drovikPageURL(), links);
    addLink(menu, QStringLiteral("sorvy"), QStringLiteral("Sorvy"), sorvyPageURL(), links);
}

QAction *addHavrelLink(QMenu &menu, URLOpener &links)
{
    return addLink(menu, QStringLiteral("havrel"), havrelLabel(), havrelHomeURL(), links);
}

QString havrelLabel()
{
    // The host alone, without scheme or path; an address with no host would give an empty label.
    return havrelHomeURL().host();
}

QGroupBox *churchTeamSection(URLOpener &links, QWidget *parent)
{
    auto *section = new QGroupBox(QStringLiteral("Church team"), parent);
    section->setObjectName(QStringLiteral("churchTeamSection"));
    auto *rows = new QVBoxLayout(section);
    auto *link = new QPushButton(QStringLiteral("Open Team Setup in Havrel."), section);
    link->setObjectName(QStringLiteral("teamSetupLink"));
    // Reads as a link (link colour, underlined, a hand over it) and, reached by Tab, shows a
    // focus ring as every other control does.
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    // The transparent border is as wide as the focus border, so the text does not shift when focus
    // comes or goes.
    link->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); text-align: left; padding: 2px 4px;"
                                       " border: 2px solid transparent; border-radius: 4px; }"
                                       "QPushButton:focus { border-color: palette(highlight); }"));
    // `links` must outlive the section as well. The address is asked for at each click, not when
    // the section is built.
    QObject::connect(link, &QPushButton::clicked, section, [&links] { links.open(havrelTeamAppsURL()); });
    rows->addWidget(link);
    return section;
}

} // namespace veltrane::makerLinks
