/*
 * Covers the edits a user makes to sources and timers in the store: removing, renaming, restoring,
 * and the effect of signing in or out. The tests add sources, deliver readings through fake
 * connections, make an edit, and then compare the library in memory, the stored copy and the state
 * of the connections. State that no edit here can produce, such as a nearly full list, is planted
 * by switching the store off, seeding a changed library and building a new store from it. That
 * order matters, since the new store has to find the seeded library when it is made.
 */
#include "tests/support/RunCoroutine.h"
#include "tests/support/TimerStoreFixture.h"

#include "platform/UUIDText.h"
#include "resi/records/ResiStudioError.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

TEST_F(TimerStoreEditing, RemovingASourceTakesEverythingOfItsOwnAndNothingOfOthers)
{
    const QUuid gone = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
    const QUuid kept = add(SharedTimerProvider::proPresenter, u"192.168.77.6"_s);
    deliver(gone, {u"A"_s, u"B"_s});
    current(kept)->deliver({reading(saved(kept), u"A"_s), reading(saved(kept), u"B"_s)});
    current(gone)->reportComputerName(u"Booth"_s);
    current(gone)->reportBrowserURL(*URL::fromText(u"http://192.168.77.5:1025/x"_s));
    // Both sources get the same edits, so each collection holds one entry of each. An entry left
    // behind for the removed source and one wrongly taken from the other would both show.
    for (const QUuid &source : {gone, kept}) {
        store->renameTimer(idOf(source, u"A"_s), u"Named"_s);
        store->removeTimer(idOf(source, u"B"_s));
    }

    // Favourites, pins, preferences and the selection are only set by other parts of the app:
    // put them in through a stored library.
    SavedTimers library = store->saved();
    for (const QUuid &source : {gone, kept}) {
        library.favorites.append(idOf(source, u"A"_s));
        library.widgetPins.append(idOf(source, u"A"_s));
        library.preferences.insert(idOf(source, u"A"_s), WatchTimerPreference());
    }
    // The selection points into the source about to go, so removing that source has to clear it.
    library.selected = idOf(gone, u"A"_s);
    store->setActive(false);
    seedLibrary(library);
    makeStore();
    store->setActive(true);

    EXPECT_TRUE(runCoroutine(store->removeSource(gone)));
    EXPECT_EQ(store->saved().sources.size(), 1);
    for (const SharedTimerReading &r : store->saved().readings)
        EXPECT_EQ(r.sourceID, kept);
    // Comparing the whole key list catches a leftover as well as a loss; a contains() check would
    // catch only one of them.
    EXPECT_EQ(store->saved().names.keys(), QStringList {idOf(kept, u"A"_s)});
    EXPECT_EQ(store->saved().preferences.keys(), QStringList {idOf(kept, u"A"_s)});
    EXPECT_EQ(store->saved().favorites, QStringList {idOf(kept, u"A"_s)});
    EXPECT_EQ(store->saved().widgetPins, QStringList {idOf(kept, u"A"_s)});
    EXPECT_EQ(store->saved().removedCountdowns, QSet<QString> {idOf(kept, u"B"_s)});
    EXPECT_FALSE(store->saved().selected);
    EXPECT_FALSE(store->connections().contains(gone));
    EXPECT_FALSE(store->errors().contains(gone));
    EXPECT_FALSE(store->browserURLs().contains(gone));
    EXPECT_FALSE(store->computerNames().contains(gone));
    // Passes if there is no connection for the source at all, or if the latest one has stopped.
    EXPECT_FALSE(connections.latest(gone) && connections.latest(gone)->isRunning());
    EXPECT_EQ(storedLibrary().sources.size(), 1);

    // An id that names no source is still "removed".
    EXPECT_TRUE(runCoroutine(store->removeSource(QUuid::createUuid())));
}

TEST_F(TimerStoreEditing, AStagetimerSourceWhoseKeyCannotBeDeletedStays)
{
    const QUuid id = runCoroutine(store->saveSource(stagetimerForm(u"ROOM"_s, u"secret"_s)));
    store->setActive(true);
    // Makes the secret store fail on deletion. The removal then answers false instead of throwing,
    // and the source keeps its place, its running connection and an error text that gives the
    // reason.
    secrets.failRemove = SharedTimerError::storage;
    EXPECT_FALSE(runCoroutine(store->removeSource(id)));
    EXPECT_EQ(store->saved().sources.size(), 1);
    EXPECT_EQ(errorOf(saved(id)), SharedTimerError::description(SharedTimerError::storage));
    EXPECT_TRUE(current(id)->isRunning());

    // With the failure lifted the same call succeeds and takes the key along, so a failed removal
    // can simply be tried again.
    secrets.failRemove.reset();
    EXPECT_TRUE(runCoroutine(store->removeSource(id)));
    EXPECT_FALSE(secrets.storedKey(id));
}

TEST_F(TimerStoreEditing, RenamingTimers)
{
    const QUuid id = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
    deliver(id, {u"A"_s});
    const QString timer = idOf(id, u"A"_s);

    // Only a timer the store knows can be named.
    EXPECT_FALSE(store->renameTimer(idOf(id, u"missing"_s), u"X"_s));
    // The surrounding spaces are trimmed before the name is kept, in memory and in the stored copy
    // alike.
    EXPECT_TRUE(store->renameTimer(timer, u"  Walk-in  "_s));
    EXPECT_EQ(store->saved().names.value(timer), u"Walk-in"_s);
    EXPECT_EQ(storedLibrary().names.value(timer), u"Walk-in"_s);
    // A name that is too long is cut to 256 characters, not refused.
    EXPECT_TRUE(store->renameTimer(timer, QString(300, u'n')));
    EXPECT_EQ(store->saved().names.value(timer).size(), 256);
    // Nothing is left after trimming, which removes the custom name; the call still counts as a
    // success.
    EXPECT_TRUE(store->renameTimer(timer, u" \n"_s));
    EXPECT_FALSE(store->saved().names.contains(timer));
}

TEST_F(TimerStoreEditing, TheCustomNameLimitRefusesOnlyNewNames)
{
    const QUuid id = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
    deliver(id, {u"A"_s, u"B"_s});
    SavedTimers library = store->saved();
    // 4095 made-up names plus the one for A below fill the list to 4096. The made-up ids belong to
    // no reading but count all the same.
    for (int i = 0; i < 4095; ++i)
        library.names.insert(idOf(id, u"other%1"_s.arg(i)), u"n"_s);
    library.names.insert(idOf(id, u"A"_s), u"old"_s);
    store->setActive(false);
    seedLibrary(library);
    makeStore();

    // B would be name 4097 and is refused. A already has an entry, so changing it adds none, and
    // clearing B's name adds none either.
    EXPECT_FALSE(store->renameTimer(idOf(id, u"B"_s), u"New"_s));
    EXPECT_TRUE(store->renameTimer(idOf(id, u"A"_s), u"Changed"_s));
    EXPECT_TRUE(store->renameTimer(idOf(id, u"B"_s), QString()));
}

TEST_F(TimerStoreEditing, RemovingAndRestoringTimers)
{
    const QUuid id = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
    deliver(id, {u"A"_s, u"B"_s});
    SavedTimers library = store->saved();
    library.selected = idOf(id, u"A"_s);
    store->setActive(false);
    seedLibrary(library);
    makeStore();

    EXPECT_FALSE(store->removeTimer(idOf(id, u"missing"_s)));
    EXPECT_TRUE(store->removeTimer(idOf(id, u"A"_s)));
    // Removing a timer twice is no error: the second call finds it already removed and still
    // answers true.
    EXPECT_TRUE(store->removeTimer(idOf(id, u"A"_s)));
    EXPECT_FALSE(store->saved().selected);
    // Removal hides a timer rather than deleting its reading: both readings stay, and only the
    // snapshots shrink to one. This is what lets restoreRemovedTimers() bring it back without a
    // new delivery.
    EXPECT_EQ(store->saved().readings.size(), 2);
    EXPECT_EQ(store->snapshots().size(), 1);
    EXPECT_TRUE(storedLibrary().removedCountdowns.contains(idOf(id, u"A"_s)));

    store->restoreRemovedTimers(id);
    EXPECT_TRUE(store->saved().removedCountdowns.isEmpty());
    EXPECT_EQ(store->snapshots().size(), 2);
    // Clears the record of earlier writes, so the check below sees only what the second restore
    // does. With nothing to restore, it must not write.
    forgetStoredLibrary();
    store->restoreRemovedTimers(id);
    EXPECT_FALSE(librarySaved());
}

TEST_F(TimerStoreEditing, NoMoreThan8192TimersAreRemoved)
{
    const QUuid id = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
    deliver(id, {u"A"_s});
    SavedTimers library = store->saved();
    // Fills the list to its limit, so A would be entry 8193 and is refused.
    for (int i = 0; i < 8192; ++i)
        library.removedCountdowns.insert(idOf(id, u"old%1"_s.arg(i)));
    store->setActive(false);
    seedLibrary(library);
    makeStore();
    EXPECT_FALSE(store->removeTimer(idOf(id, u"A"_s)));
}

TEST_F(TimerStoreEditing, SignInChangesMarkTheirSourcesAndReconnectOnlyWhenSignedInAndActive)
{
    TimerStore::SourceForm planningCenter
        = sourceForm(SharedTimerProvider::planningCenter, QString::fromUtf8(build::planningCenterAPIBase));
    planningCenter.planningCenter = planningCenterSelection();
    const QUuid pc = runCoroutine(store->saveSource(planningCenter));
    TimerStore::SourceForm resi = sourceForm(SharedTimerProvider::resi, u"tcp://192.168.77.5"_s);
    resi.resiStudio = resiSelection();
    const QUuid resiID = runCoroutine(store->saveSource(resi));
    const QUuid other = add(SharedTimerProvider::proPresenter, u"192.168.77.6"_s);

    const QString authentication = SharedTimerError::description(SharedTimerError::authentication);
    // While the store is inactive the source is only marked; no connection is made, even for a
    // signed-in account.
    store->applyPlanningCenterSignIn(true);
    EXPECT_EQ(errorOf(saved(pc)), authentication);
    EXPECT_EQ(connections.madeCount(), 0);

    store->setActive(true);
    // One for each of the three sources, made on activation.
    ASSERT_EQ(connections.madeCount(), 3);
    // Signing out stops the Planning Center connection and marks its source stale, while the other
    // two sources carry on.
    store->applyPlanningCenterSignIn(false);
    EXPECT_EQ(stateOf(saved(pc)), SourceConnection::stale);
    EXPECT_EQ(errorOf(saved(pc)), authentication);
    EXPECT_FALSE(current(pc)->isRunning());
    EXPECT_EQ(stateOf(saved(other)), SourceConnection::connecting);
    EXPECT_TRUE(current(resiID)->isRunning());

    store->applyPlanningCenterSignIn(true);
    EXPECT_EQ(stateOf(saved(pc)), SourceConnection::connecting);
    EXPECT_FALSE(store->errors().contains(pc));
    // Signing in again makes a second connection instead of restarting the stopped one.
    EXPECT_EQ(connections.madeCount(pc), 2);

    store->applyResiSignIn(false);
    // The literal pins the wording the user sees; the next line ties it to Resi's own error rather
    // than the shared authentication text.
    EXPECT_EQ(errorOf(saved(resiID)), u"Sign in to Resi Studio to update this countdown."_s);
    EXPECT_EQ(errorOf(saved(resiID)), ResiStudioError::description(ResiStudioError::signIn));
    EXPECT_EQ(stateOf(saved(resiID)), SourceConnection::stale);
    EXPECT_EQ(connections.madeCount(other), 1);

    // Saved even when no source matched.
    runCoroutine(store->removeSource(resiID));
    // Forgets the write made by the removal, so that only the sign-in can account for a save.
    forgetStoredLibrary();
    store->applyResiSignIn(true);
    EXPECT_TRUE(librarySaved());
}

} // namespace
} // namespace veltrane::testing
