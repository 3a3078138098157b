#pragma once

#include <QUrl>

namespace veltrane {

// The maker's web pages that the menus and the team-setup page link to, from the build settings;
// each made on first use and kept.
// The remote-control app Drovik.
const QUrl &drovikPageURL();
// The screens app Sorvy.
const QUrl &sorvyPageURL();
// The team service Havrel.
const QUrl &havrelHomeURL();
// Havrel's page where a church connects its apps: "/account/apps/?from=timer" on Havrel's host.
const QUrl &havrelTeamAppsURL();

} // namespace veltrane
