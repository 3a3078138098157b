/*
 * Guards the rule that the store never writes a set of sources it could not load again. One test
 * tries many endpoints on a source of each provider and, after each accepted edit, opens a second
 * store on the same defaults to compare the sources. The others replace the store's validity check
 * with one of their own: edits to the sources must then be refused without a trace, while readings
 * are written regardless.
 */
#include "tests/model/EndpointInputs.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/TimerStoreFixture.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

// Whatever endpoint an edit accepts, the library it writes is the one the next start loads:
// a stored endpoint that re-validates differently would cost the user every source.
TEST_F(TimerStoreEditing, ALibrarySavedAfterAnyAcceptedEndpointEditLoadsBackWhole)
{
    std::vector<std::pair<SharedTimerProvider, QUuid>> sources;
    // One source per provider. Each branch fills in what that provider's form needs, because a
    // source refused here would end the test before any endpoint is tried.
    for (const SharedTimerProvider provider : allCases<SharedTimerProvider>()) {
        TimerStore::SourceForm form = sourceForm(provider, u"192.168.77.5"_s);
        if (provider == SharedTimerProvider::planningCenter) {
            form.endpoint = QString::fromUtf8(build::planningCenterAPIBase);
            form.planningCenter = planningCenterSelection();
        } else if (provider == SharedTimerProvider::resi) {
            form.endpoint = u"tcp://192.168.77.5"_s;
            form.resiStudio = resiSelection();
        } else if (provider == SharedTimerProvider::stagetimer) {
            form.roomID = u"ROOM"_s;
        }
        form.apiKey = u"key"_s;
        sources.emplace_back(provider, runCoroutine(store->saveSource(form)));
    }

    int accepted = 0;
    for (const QString &input : endpointRoundTripInputs()) {
        for (const auto &[provider, id] : sources) {
            // Starts from the source as last saved, so accepted edits build on one another and
            // only the endpoint and the key are set anew.
            TimerStore::SourceForm form = editForm(id);
            form.endpoint = input;
            form.apiKey = u"key"_s;
            // A refused endpoint is a fair outcome and is skipped; only accepted ones have to load
            // back.
            if (sharedTimerErrorOf([&] { runCoroutine(store->saveSource(form)); }))
                continue;
            ++accepted;
            // Reads the same defaults the edited store writes to, as the next start would. All the
            // sources are compared, not just the edited one, since one bad endpoint can cost the
            // others too.
            const auto next = newStore(defaults);
            if (next->saved().sources != store->saved().sources) {
                ADD_FAILURE() << "lost after " << rawValue(provider).toStdString() << " \"" << input.toStdString()
                              << "\": " << next->saved().sources.size() << " of " << store->saved().sources.size()
                              << " sources loaded";
                // Stops at the first loss: the bad endpoint stays in the library, so later rounds
                // could fail for the same reason and hide which input caused it.
                return;
            }
        }
    }
    // The property says nothing if the edits are almost all refused.
    EXPECT_GT(accepted, 500);
}

class TimerStoreLibraryCheck : public TimerStoreEditing {
protected:
    // Static, so the capture-free validity checks in the table below can call it.
    static bool hasSourceNamed(const SavedTimers &library, const QString &name)
    {
        return std::any_of(library.sources.cbegin(), library.sources.cend(),
            [&](const SharedTimerSource &source) { return source.name == name; });
    }
};

// An edit of the sources whose library would not load is refused before anything changes: the
// stored bytes, the library in memory, the connections and the secret store stay as they were.
TEST_F(TimerStoreLibraryCheck, AnEditOfTheSourcesWhoseLibraryWouldNotLoadChangesNothing)
{
    TimerStore::SourceForm planningCenter
        = sourceForm(SharedTimerProvider::planningCenter, QString::fromUtf8(build::planningCenterAPIBase));
    planningCenter.planningCenter = planningCenterSelection();
    // Has to be saved before the other source: two of the checks below read the Planning Center
    // selection of sources.first(), which the ProPresenter source does not have.
    const QUuid plan = runCoroutine(store->saveSource(planningCenter));
    const QUuid main = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s, u"Main"_s);
    deliver(main, {u"A"_s});

    TimerStore::SourceForm addStagetimer = stagetimerForm(u"ROOM"_s, u"secret"_s);
    addStagetimer.name = u"Refused"_s;
    TimerStore::SourceForm editMain = editForm(main);
    editMain.name = u"Refused"_s;
    editMain.endpoint = u"192.168.77.6"_s;
    PlanningCenterSelection nextPlan = *saved(plan).planningCenter;
    nextPlan.planID = u"plan2"_s;

    // Each check accepts the library as it stands and rejects only the one its edit would make. A
    // refusal therefore shows that the store tested the proposed library, not the current one.
    const struct {
        const char *name;
        TimerStore::LibraryValidity isValid;
        std::function<void()> edit;
    } rows[] = {
        {"adding a source", [](const SavedTimers &library) { return !hasSourceNamed(library, u"Refused"_s); },
            [&] {
                EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(store->saveSource(addStagetimer)); }),
                    SharedTimerError::storage);
            }},
        {"editing a source", [](const SavedTimers &library) { return !hasSourceNamed(library, u"Refused"_s); },
            [&] {
                EXPECT_EQ(
                    sharedTimerErrorOf([&] { runCoroutine(store->saveSource(editMain)); }), SharedTimerError::storage);
            }},
        {"removing a source", [](const SavedTimers &library) { return hasSourceNamed(library, u"Main"_s); },
            [&] { EXPECT_FALSE(runCoroutine(store->removeSource(main))); }},
        {"naming service types",
            [](const SavedTimers &library) {
                return library.sources.first().planningCenter->serviceTypeName != u"Refused"_s;
            },
            [&] {
                store->applyServiceTypeNames({{u"st1"_s, u"Refused"_s}}, u"org1"_s);
            }},
        {"following a plan",
            [](const SavedTimers &library) { return library.sources.first().planningCenter->planID != u"plan2"_s; },
            [&] { connections.latest(plan)->reportSelection(nextPlan); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Taken afresh for each row, so that a row is compared with the state just before its own
        // edit.
        const QJsonObject library = store->saved().toJSON();
        const std::optional<QByteArray> stored = defaults.data(TimerStore::libraryKey);
        const int made = connections.madeCount();
        store->setLibraryValidity(row.isValid);
        row.edit();
        EXPECT_EQ(store->saved().toJSON(), library);
        EXPECT_EQ(defaults.data(TimerStore::libraryKey), stored);
        // An unchanged count means that no connection was replaced, not even by an equal one.
        EXPECT_EQ(connections.madeCount(), made);
        EXPECT_TRUE(connections.latest(main)->isRunning());
    }
    // The refused Stagetimer form carried a key, so the check must come before the key is saved;
    // otherwise a key without a source would be left behind.
    EXPECT_EQ(secrets.saveCount(), 0);
    EXPECT_EQ(errorOf(saved(main)), SharedTimerError::description(SharedTimerError::storage));

    // The same edits go through once the library they make passes.
    store->setLibraryValidity(&SavedTimers::isValid);
    // An edit keeps the id of its source, so the call returns the one it was given.
    EXPECT_EQ(runCoroutine(store->saveSource(editMain)), main);
    EXPECT_TRUE(runCoroutine(store->removeSource(main)));
    // Only the Planning Center source is left, and a new store loads it.
    EXPECT_EQ(newStore(defaults)->saved().sources.size(), 1);
}

// A batch of readings changes no source, so it is written without the check.
TEST_F(TimerStoreLibraryCheck, ReadingsAreWrittenWithoutTheCheck)
{
    const QUuid main = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
    // Rejects any library at all, so the reading can reach the stored copy only if the check is
    // not consulted.
    store->setLibraryValidity([](const SavedTimers &) { return false; });
    deliver(main, {u"A"_s});
    ASSERT_EQ(storedLibrary().readings.size(), 1);
    EXPECT_EQ(storedLibrary().readings.first().timerID, u"A"_s);
}

} // namespace
} // namespace veltrane::testing
