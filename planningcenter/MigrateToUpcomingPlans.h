#pragma once

#include <QString>

namespace veltrane {

class SettingsStore;

// Set once the saved library's Planning Center sources have been switched to following upcoming
// plans (or there was no library to switch).
inline const QString upcomingPlansMigrationKey = QStringLiteral("mac.planningCenter.upcomingPlans.v1");

// Once per installation, before the store loads the library: every Planning Center source whose
// selection passes isValidSelection gets automatic plan and service-time modes; nothing else of
// the library changes. The library is written back even when nothing changed, with the flag, in
// the settings' next coalesced write.
// Throws SharedTimerError::storage when the stored library or its rewrite is too large, does not
// decode or fails SavedTimers::isValid, and json::EncodingError when it cannot be encoded; a
// failure writes nothing, so the next start tries again. Main thread, before any connection.
void migrateToUpcomingPlans(SettingsStore &defaults);

} // namespace veltrane
