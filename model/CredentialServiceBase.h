#pragma once

#include <QString>

namespace veltrane {

// The first part of every keychain service name of the application ("<base>.mac.timerSources").
// The application's main sets its identifier once, before any keychain use; the first read fixes
// the value for the rest of the process, so items never move between services mid-run.

// Ignored (answers false) once the base has been set or read. An empty identifier counts as none.
bool setCredentialServiceBase(const QString &identifier);

// The identifier given to setCredentialServiceBase, else "org.norbek.veltrane.unbundled".
QString credentialServiceBase();

} // namespace veltrane
