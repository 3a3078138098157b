/*
 * Runs migrateToUpcomingPlans against an in-memory settings store that holds a JSON library and a
 * boolean flag. Tests seed the library as raw bytes, run the migration, then look at the bytes and
 * the flag again, because whether a write took place matters as much as its content. A usable
 * library gets its fixed Planning Center selections switched to automatic and the flag set; an
 * unusable one raises a storage error and leaves both as they were. The store belongs to the
 * fixture, so state carries over between the cases and repeated starts of one test but not between
 * tests.
 */
#include "planningcenter/MigrateToUpcomingPlans.h"

#include "BuildSettings.h"
#include "model/SavedTimers.h"
#include "model/TimerStore.h"
#include "platform/Json.h"
#include "platform/MemorySettingsStore.h"
#include "tests/support/MakeReading.h"
#include "tests/support/MakeSource.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SharedTimerErrorOf.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>
#include <vector>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

using PlanMode = PlanningCenterPlanMode;
using ServiceTimeMode = PlanningCenterServiceTimeMode;

// Varies just the two modes that the migration rewrites and keeps the rest constant. It does not
// check the pair: automatic plans with a fixed service time is a combination the tests below need
// as invalid input.
PlanningCenterSelection selection(PlanMode planMode, ServiceTimeMode serviceTimeMode)
{
    PlanningCenterSelection selection;
    selection.organizationID = u"org1"_s;
    selection.serviceTypeID = u"st1"_s;
    selection.planID = u"plan1"_s;
    selection.planTimeID = u"time1"_s;
    selection.countdownMode = PlanningCenterCountdownMode::endServiceOnTime;
    selection.planMode = planMode;
    selection.serviceTimeMode = serviceTimeMode;
    selection.serviceTypeName = u"Sunday"_s;
    return selection;
}

SharedTimerSource planningCenterSource(const PlanningCenterSelection &choice)
{
    SharedTimerSource source = veltrane::testing::makeSource(
        SharedTimerProvider::planningCenter, QString::fromUtf8(build::planningCenterAPIBase), u"Services"_s);
    source.planningCenter = choice;
    return source;
}

SharedTimerSource proPresenter()
{
    return veltrane::testing::makeSource(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
}

// A stored library document padded with trailing white space to exactly `size` bytes, so that a
// write shows as compact text in its place.
QByteArray padded(const SavedTimers &library, qsizetype size)
{
    QByteArray data = json::write(library.toJSON());
    // Trailing spaces leave the JSON value unchanged. A `size` below the compact length adds
    // nothing, since QByteArray turns a negative count into an empty array, so the result would
    // then be longer than asked.
    data.append(QByteArray(size - data.size(), ' '));
    return data;
}

class MigrateToUpcomingPlans : public ::testing::Test {
protected:
    // An empty optional means the key is absent, which keeps "never written" apart from an empty
    // document or a false flag.
    std::optional<QByteArray> stored() const { return defaults.data(TimerStore::libraryKey); }
    std::optional<bool> flag() const { return defaults.boolean(upcomingPlansMigrationKey); }

    MemorySettingsStore defaults;
};

} // namespace

TEST_F(MigrateToUpcomingPlans, FreshInstallationOnlySetsTheFlag)
{
    migrateToUpcomingPlans(defaults);
    EXPECT_EQ(flag(), true);
    EXPECT_FALSE(defaults.contains(TimerStore::libraryKey));
}

TEST_F(MigrateToUpcomingPlans, ValidPlanningCenterSelectionsFollowUpcomingPlansAndNothingElseChanges)
{
    SavedTimers library;
    const SharedTimerSource fixed = planningCenterSource(selection(PlanMode::fixed, ServiceTimeMode::fixed));
    const SharedTimerSource following
        = planningCenterSource(selection(PlanMode::automatic, ServiceTimeMode::automatic));
    // Other providers' selections are stored unchecked and never rewritten, valid or not.
    SharedTimerSource withInvalidSelection = proPresenter();
    // Wrong in two ways for a Planning Center source, by its mode pair and its 101-character plan
    // identifier, yet harmless here because the provider is another one.
    withInvalidSelection.planningCenter = selection(PlanMode::automatic, ServiceTimeMode::fixed);
    withInvalidSelection.planningCenter->planID = QString(101, u'p');
    SharedTimerSource withFixedSelection
        = veltrane::testing::makeSource(SharedTimerProvider::ontime, u"192.168.77.6:4001"_s);
    withFixedSelection.planningCenter = selection(PlanMode::fixed, ServiceTimeMode::fixed);
    library.sources = {fixed, withInvalidSelection, following, withFixedSelection};
    library.readings = {veltrane::testing::makeReading(fixed.id, u"service-end"_s, 600),
        veltrane::testing::makeReading(withInvalidSelection.id, u"7"_s, 30)};
    library.names.insert(u"x"_s, u"Doors"_s);
    library.selected = u"selected"_s;
    // Without this check, a library that is itself invalid would send the test down the
    // storage-error path and hide what it is meant to show.
    ASSERT_TRUE(library.isValid());
    const QJsonObject before = library.toJSON();
    defaults.setData(TimerStore::libraryKey, json::write(before));

    migrateToUpcomingPlans(defaults);

    // The expectation edits the JSON of the original instead of the model, so a dropped key or a
    // reordered source shows up too. Only index 0 changes: index 3 has the same fixed modes but
    // belongs to another provider.
    QJsonObject expected = before;
    QJsonArray sources = expected.value(u"sources").toArray();
    QJsonObject first = sources.at(0).toObject();
    QJsonObject choice = first.value(u"planningCenter").toObject();
    choice.insert(u"planMode"_s, u"automatic"_s);
    choice.insert(u"serviceTimeMode"_s, u"automatic"_s);
    first.insert(u"planningCenter"_s, choice);
    sources.replace(0, first);
    expected.insert(u"sources"_s, sources);
    EXPECT_EQ(json::parse(stored().value_or(QByteArray())), expected);
    EXPECT_EQ(choice.value(u"countdownMode"), QJsonValue(u"endServiceOnTime"_s));
    EXPECT_EQ(flag(), true);
}

TEST_F(MigrateToUpcomingPlans, LibraryJustUnderTheLimitIsWrittenBackEvenWhenUnchanged)
{
    SavedTimers library;
    library.sources = {proPresenter()};
    // One byte under the 8,000,000 that the next test expects to be refused. No selection here
    // needs rewriting, so the vanished padding is the sole sign of the write.
    defaults.setData(TimerStore::libraryKey, padded(library, 7'999'999));

    migrateToUpcomingPlans(defaults);
    EXPECT_EQ(stored(), json::write(library.toJSON()));
    EXPECT_EQ(flag(), true);
}

TEST_F(MigrateToUpcomingPlans, UnusableLibraryIsAStorageErrorThatWritesNothing)
{
    struct Case {
        const char *name;
        std::function<QByteArray()> bytes;
    };
    const auto libraryWith = [](const SharedTimerSource &source) {
        SavedTimers library;
        library.sources = {source};
        return library;
    };
    const std::vector<Case> cases {
        {"8,000,000 bytes",
            [&] {
                // This library has a selection to rewrite and is valid apart from its length, so
                // the size alone stops the migration.
                return padded(
                    libraryWith(planningCenterSource(selection(PlanMode::fixed, ServiceTimeMode::fixed))), 8'000'000);
            }},
        {"undecodable", [&] { return json::write(libraryWith(proPresenter()).toJSON()).chopped(1); }},
        {"a required key missing", [] { return QByteArray(R"({"sources":[],"names":{},"preferences":{}})"); }},
        {"not an object", [] { return QByteArray("[]"); }},
        {"identifier of 101 bytes",
            [&] {
                PlanningCenterSelection choice = selection(PlanMode::fixed, ServiceTimeMode::fixed);
                choice.organizationID = QString(101, u'o');
                return json::write(libraryWith(planningCenterSource(choice)).toJSON());
            }},
        {"automatic plans with a fixed service time",
            [&] {
                return json::write(
                    libraryWith(planningCenterSource(selection(PlanMode::automatic, ServiceTimeMode::fixed))).toJSON());
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray original = c.bytes();
        defaults.setData(TimerStore::libraryKey, original);
        // Were a case to set the flag by mistake, later cases would return early and fail for a
        // misleading reason.
        defaults.remove(upcomingPlansMigrationKey);
        // The same failure at every start while the library stays as it is.
        for (int start = 0; start < 2; ++start) {
            EXPECT_EQ(veltrane::testing::sharedTimerErrorOf([&] { migrateToUpcomingPlans(defaults); }),
                SharedTimerError::storage);
            EXPECT_EQ(stored(), original);
            // Tests the optional, not the value inside it, so a flag stored as false would fail
            // here as well.
            EXPECT_FALSE(flag());
        }
    }
}

TEST_F(MigrateToUpcomingPlans, DoneOnceTheFlagIsTrue)
{
    SavedTimers library;
    library.sources = {planningCenterSource(selection(PlanMode::fixed, ServiceTimeMode::fixed))};
    // The selection is one the migration would rewrite, and the padding would vanish on a write,
    // so unchanged bytes prove that a true flag ends the run early.
    const QByteArray original = padded(library, 4096);
    defaults.setData(TimerStore::libraryKey, original);
    defaults.setBoolean(upcomingPlansMigrationKey, true);

    migrateToUpcomingPlans(defaults);
    EXPECT_EQ(stored(), original);

    // A false flag is not done.
    defaults.setBoolean(upcomingPlansMigrationKey, false);
    migrateToUpcomingPlans(defaults);
    EXPECT_NE(stored(), original);
    EXPECT_EQ(flag(), true);
}
