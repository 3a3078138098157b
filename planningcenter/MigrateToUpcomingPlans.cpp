#include "planningcenter/MigrateToUpcomingPlans.h"

#include "model/SavedTimers.h"
#include "model/SharedTimerError.h"
#include "model/TimerStore.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/Json.h"
#include "platform/SettingsStore.h"

#include <vector>

namespace veltrane {

namespace {

// The bound under which the store reads and writes the library.
bool fitsLibraryLimit(const QByteArray &data)
{
    return data.size() < TimerStore::libraryByteLimit;
}

} // namespace

void migrateToUpcomingPlans(SettingsStore &defaults)
{
    if (defaults.boolean(upcomingPlansMigrationKey).value_or(false))
        return;

    if (const std::optional<QByteArray> stored = defaults.data(TimerStore::libraryKey)) {
        if (!fitsLibraryLimit(*stored))
            throw SharedTimerError(SharedTimerError::storage);
        SavedTimers library;
        try {
            library = SavedTimers::fromJSON(json::parse(*stored));
        } catch (const json::DecodingError &) {
            throw SharedTimerError(SharedTimerError::storage);
        }
        if (!library.isValid())
            throw SharedTimerError(SharedTimerError::storage);

        for (SharedTimerSource &source : library.sources) {
            if (source.provider != SharedTimerProvider::planningCenter || !source.planningCenter
                || !isValidSelection(*source.planningCenter))
                continue;
            source.planningCenter->serviceTimeMode = PlanningCenterServiceTimeMode::automatic;
            source.planningCenter->planMode = PlanningCenterPlanMode::automatic;
        }

        // Every reading, in stored order: the rewrite keeps the library as it was.
        std::vector<const SharedTimerReading *> readings;
        readings.reserve(std::size_t(library.readings.size()));
        for (const SharedTimerReading &reading : std::as_const(library.readings))
            readings.push_back(&reading);
        const QByteArray rewritten = library.toJSONText(readings);
        if (!library.isValid() || !fitsLibraryLimit(rewritten))
            throw SharedTimerError(SharedTimerError::storage);
        defaults.setData(TimerStore::libraryKey, rewritten, SettingsSave::coalesced);
    }
    // With the settings' next write, not at once: this runs before the first window shows. The
    // library and the flag reach the file in that one write; a start that ends first migrates again.
    defaults.setBoolean(upcomingPlansMigrationKey, true, SettingsSave::coalesced);
}

} // namespace veltrane
