#pragma once

#include <QString>

class QAction;
class QGroupBox;
class QMenu;
class QWidget;

namespace veltrane {

class URLOpener;

// The maker's web sites, shared by the tray menu, the menu bar and the team-setup window; each
// opens in the default browser. `links` must outlive the menu.
namespace makerLinks {

// "Drovik" and "Sorvy", the maker's two sibling products.
void addProductLinks(QMenu &menu, URLOpener &links);
// The team service Havrel, labelled with its site's address.
QAction *addHavrelLink(QMenu &menu, URLOpener &links);
QString havrelLabel();
// The source sheets' "Church team" section: a link to the team service's page where a church
// connects its apps.
QGroupBox *churchTeamSection(URLOpener &links, QWidget *parent);

} // namespace makerLinks

} // namespace veltrane
