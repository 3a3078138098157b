#pragma once

#include <QString>

namespace veltrane {

// The first part of every keychain service name of the application ("<base>.mac.timerSources"):
// the application id that the program sets at start (QGuiApplication::setDesktopFileName,
// "org.norbek.veltrane"), or "org.norbek.veltrane.unbundled" in a process that set none (tests,
// tools). Read on first use and fixed for the rest of the process, so items never move between
// services mid-run.
QString credentialServiceBase();

// The base of a process whose application id is `applicationID` (empty: none set).
QString credentialServiceBase(const QString &applicationID);

} // namespace veltrane
