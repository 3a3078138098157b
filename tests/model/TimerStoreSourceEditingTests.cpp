/*
 * Checks how saving a source form changes the timer store, through adds, edits and refusals. The
 * tests hand a form to the saveSource coroutine, run it to its end, and compare the returned id or
 * the thrown error with the sources held in memory, the library bytes in the defaults, the number
 * of connections made and the keys in the secret store. A refused form has to leave the saved
 * sources as they were. A form that connects like an existing source is not an error: it gives
 * back that source's id, so callers must go by the returned id and not by the one in their form.
 */
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/TimerStoreFixture.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

// Saving works whether or not the store is active, but only an active store opens a connection.
// That is why the same kind of add ends as stale in the first half and as connecting in the
// second.
TEST_F(TimerStoreEditing, AnAddedSourceIsSavedStaleAndConnectedOnlyWhileActive)
{
    // The padding and capitals show the clean-up before storing: both texts are trimmed, the host
    // goes to lower case, and port 1025 is added because the address names none.
    const QUuid id = add(SharedTimerProvider::proPresenter, u"  HTTP://Booth.Local  "_s, u"  Main  "_s);
    EXPECT_EQ(saved(id).endpoint.absoluteString(), u"http://booth.local:1025"_s);
    EXPECT_EQ(saved(id).name, u"Main"_s);
    EXPECT_EQ(stateOf(saved(id)), SourceConnection::stale);
    EXPECT_EQ(connections.madeCount(), 0);
    EXPECT_EQ(storedLibrary().sources.size(), 1);

    // The order matters here: the count of 0 connections above only means something while the
    // store has not been activated yet.
    store->setActive(true);
    const QUuid second = add(SharedTimerProvider::ontime, u"192.168.77.6"_s);
    EXPECT_EQ(stateOf(saved(second)), SourceConnection::connecting);
    EXPECT_TRUE(current(second)->isRunning());
    EXPECT_EQ(storedLibrary().sources.size(), 2);
}

// Each case spoils one otherwise acceptable ProPresenter form and names the error it must cause.
// The error kind tells the caller what to correct, so a refusal with the wrong kind fails as well.
TEST_F(TimerStoreEditing, RefusedFormsThrowTheirErrorAndChangeNothing)
{
    const struct {
        const char *name;
        std::function<void(TimerStore::SourceForm &)> change;
        SharedTimerError::Case error;
    } cases[] = {
        {"port 0", [](auto &f) { f.webSocketPort = 0; }, SharedTimerError::address},
        {"port 65536", [](auto &f) { f.webSocketPort = 65536; }, SharedTimerError::address},
        {"public address", [](auto &f) { f.endpoint = u"8.8.8.8"_s; }, SharedTimerError::address},
        {"resi without selection",
            [](auto &f) {
                f.provider = SharedTimerProvider::resi;
                f.endpoint = u"tcp://192.168.77.5"_s;
            },
            SharedTimerError::unsupported},
        {"resi with a braced id",
            [](auto &f) {
                f.provider = SharedTimerProvider::resi;
                f.endpoint = u"tcp://192.168.77.5"_s;
                f.resiStudio = resiSelection();
                // The id is well formed apart from its braces. QUuid would parse this text, so a
                // check that relied on QUuid alone would let it through.
                f.resiStudio->venueID = u"{6F1C2B3A-1111-4222-8333-944455556666}"_s;
            },
            SharedTimerError::unsupported},
        {"planning center without selection",
            [](auto &f) {
                f.provider = SharedTimerProvider::planningCenter;
                f.endpoint = QString::fromUtf8(build::planningCenterAPIBase);
            },
            SharedTimerError::response},
        {"planning center with an invalid selection",
            [](auto &f) {
                f.provider = SharedTimerProvider::planningCenter;
                f.endpoint = QString::fromUtf8(build::planningCenterAPIBase);
                f.planningCenter = planningCenterSelection();
                // The rest of the selection stays as the helper built it, so the space inside the
                // plan id is what makes it invalid.
                f.planningCenter->planID = u"plan 1"_s;
            },
            SharedTimerError::response},
        {"room of 129", [](auto &f) { f.roomID = QString(129, u'r'); }, SharedTimerError::authentication},
        {"stagetimer room of white space",
            [](auto &f) {
                f.provider = SharedTimerProvider::stagetimer;
                // White space counts as no room at all. The key is filled in so that it cannot be
                // the reason for the same authentication error.
                f.roomID = u" \n "_s;
                f.apiKey = u"k"_s;
            },
            SharedTimerError::authentication},
        {"stagetimer without key",
            [](auto &f) {
                f.provider = SharedTimerProvider::stagetimer;
                f.roomID = u"R"_s;
            },
            SharedTimerError::authentication},
        {"unknown id", [](auto &f) { f.id = QUuid::createUuid(); }, SharedTimerError::response},
    };
    // The store is active so that a form accepted by mistake would also show up as a second
    // connection.
    store->setActive(true);
    const QUuid existing = add(SharedTimerProvider::ontime, u"192.168.77.9"_s);
    // Taken after the first add, so the loop can compare the stored library byte for byte and
    // notice a rewrite even where the number of sources stays the same.
    const QByteArray library = defaults.data(TimerStore::libraryKey).value();
    for (const auto &c : cases) {
        TimerStore::SourceForm form = sourceForm(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
        c.change(form);
        EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(store->saveSource(form)); }), c.error) << c.name;
        EXPECT_EQ(store->saved().sources.size(), 1) << c.name;
        EXPECT_EQ(defaults.data(TimerStore::libraryKey), library) << c.name;
        EXPECT_EQ(connections.madeCount(), 1) << c.name;
        // The Ontime source needed no key, so the count starts at 0 and a refused form must not
        // leave a key behind.
        EXPECT_EQ(secrets.saveCount(), 0) << c.name;
    }
    EXPECT_EQ(saved(existing).provider, SharedTimerProvider::ontime);
}

TEST_F(TimerStoreEditing, RoomsOf128CharactersAreAcceptedForEveryProvider)
{
    TimerStore::SourceForm form = stagetimerForm(QString(128, u'r'), u"key"_s);
    EXPECT_EQ(saved(runCoroutine(store->saveSource(form))).roomID.size(), 128);
    form = sourceForm(SharedTimerProvider::ontime, u"192.168.77.6"_s);
    // With its two spaces the room is 130 characters long. It passes the limit of 128 because
    // trimming comes before the length check.
    form.roomID = u" "_s + QString(128, u'r') + u" "_s;
    EXPECT_EQ(saved(runCoroutine(store->saveSource(form))).roomID, QString(128, u'r'));
}

TEST_F(TimerStoreEditing, NamesAreTrimmedAndCutTo256Characters)
{
    const QUuid blank = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s, u" \t\n "_s);
    // A name of white space alone is allowed and becomes empty. QString compares null and empty as
    // equal, so this does not tell which of the two is stored.
    EXPECT_EQ(saved(blank).name, QString());
    // One flag is a single visible character made of two code points, or four UTF-16 units. The
    // expected name is therefore 256 * 4 = 1024 units long: cutting at 256 units would leave only
    // 64 flags.
    const QString flag = u"\U0001F1E9\U0001F1EA"_s;
    QString longName;
    for (int i = 0; i < 300; ++i)
        longName += flag;
    const QUuid named = add(SharedTimerProvider::proPresenter, u"192.168.77.6"_s, longName);
    EXPECT_EQ(saved(named).name, longName.left(256 * flag.size()));
}

TEST_F(TimerStoreEditing, The32ndSourceIsAcceptedAndThe33rdRefused)
{
    // The addresses must differ, since a repeated one would return the id of the existing source
    // and the library would never reach 32.
    for (int i = 1; i <= 32; ++i)
        add(SharedTimerProvider::proPresenter, u"192.168.77.%1"_s.arg(i));
    EXPECT_EQ(store->saved().sources.size(), 32);
    EXPECT_EQ(sharedTimerErrorOf([&] { add(SharedTimerProvider::proPresenter, u"192.168.77.33"_s); }),
        SharedTimerError::response);
}

// The provider is fixed when a source is first saved. An edit that names another one is refused as
// a whole, not applied without the provider.
TEST_F(TimerStoreEditing, TheProviderOfASavedSourceNeverChanges)
{
    const QUuid id = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
    TimerStore::SourceForm form = editForm(id);
    form.provider = SharedTimerProvider::companion;
    EXPECT_THROW(runCoroutine(store->saveSource(form)), SharedTimerError);
    EXPECT_EQ(saved(id).provider, SharedTimerProvider::proPresenter);
}

TEST_F(TimerStoreEditing, ASourceThatConnectsLikeAnotherGivesTheOthersIdAndChangesNothing)
{
    const QUuid first = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s, u"One"_s);
    const QUuid second = add(SharedTimerProvider::proPresenter, u"192.168.77.6"_s, u"Two"_s);
    // Clears the record of the two adds, so that librarySaved() at the end speaks only for the two
    // saves below.
    forgetStoredLibrary();

    // Same connection, other name and video flag: still the same source.
    TimerStore::SourceForm form
        = sourceForm(SharedTimerProvider::proPresenter, u"http://192.168.77.5:1025"_s, u"Other"_s);
    form.includeVideo = true;
    EXPECT_EQ(runCoroutine(store->saveSource(form)), first);
    EXPECT_EQ(store->saved().sources.size(), 2);

    // An edit can collide too. The second source keeps its own address and name, and the caller
    // receives the first source's id although the form was for the second.
    TimerStore::SourceForm edit = editForm(second);
    edit.endpoint = u"192.168.77.5"_s;
    EXPECT_EQ(runCoroutine(store->saveSource(edit)), first);
    EXPECT_EQ(saved(second).endpoint.absoluteString(), u"http://192.168.77.6:1025"_s);
    EXPECT_EQ(saved(second).name, u"Two"_s);
    EXPECT_FALSE(librarySaved());
}

TEST_F(TimerStoreEditing, EditingOnlyTheNameKeepsReadingsButStillReconnects)
{
    const QUuid id = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
    deliver(id, {u"A"_s});
    // Removing a timer only marks it in removedCountdowns. Reading A stays in the source, which is
    // why both the reading and the mark are expected after the rename.
    store->removeTimer(idOf(id, u"A"_s));
    current(id)->reportComputerName(u"Booth"_s);

    TimerStore::SourceForm form = editForm(id);
    form.name = u"Renamed"_s;
    EXPECT_EQ(runCoroutine(store->saveSource(form)), id);
    EXPECT_EQ(saved(id).name, u"Renamed"_s);
    EXPECT_EQ(readingIDs(saved(id)), QStringList {u"A"_s});
    EXPECT_TRUE(store->saved().removedCountdowns.contains(idOf(id, u"A"_s)));
    EXPECT_EQ(store->computerNames().value(id), u"Booth"_s);
    // One connection was there to deliver the reading, and the save makes the second. Even a new
    // name alone restarts the source.
    EXPECT_EQ(connections.madeCount(id), 2);
    EXPECT_EQ(stateOf(saved(id)), SourceConnection::connecting);
    EXPECT_EQ(storedLibrary().sources.first().name, u"Renamed"_s);
}

// Readings and removed marks belong to one way of connecting, so a changed port or video flag
// drops them just as a new address does. The computer name follows the endpoint alone.
TEST_F(TimerStoreEditing, ChangingHowTheSourceConnectsDropsItsReadingsAndRemovedMarks)
{
    const std::function<void(TimerStore::SourceForm &)> changes[] = {
        [](auto &f) { f.endpoint = u"192.168.77.7"_s; },
        [](auto &f) { f.endpoint = u"192.168.77.5:1026"_s; },
        [](auto &f) { f.includeVideo = true; },
        [](auto &f) { f.webSocketPort = 3001; },
    };
    for (const auto &change : changes) {
        makeStore();
        const QUuid id = add(SharedTimerProvider::proPresenter, u"192.168.77.5"_s);
        deliver(id, {u"A"_s, u"B"_s});
        store->removeTimer(idOf(id, u"A"_s));
        current(id)->reportComputerName(u"Booth"_s);
        // Tries the change on a spare form to learn whether it touches the endpoint. For the two
        // address changes this is true and the computer name must go; for the video flag and the
        // WebSocket port it is false and the name must stay.
        const bool endpointChanges = [&] {
            TimerStore::SourceForm probe = editForm(id);
            change(probe);
            return probe.endpoint != editForm(id).endpoint;
        }();

        TimerStore::SourceForm form = editForm(id);
        change(form);
        EXPECT_EQ(runCoroutine(store->saveSource(form)), id);
        EXPECT_TRUE(readingIDs(saved(id)).isEmpty());
        EXPECT_TRUE(store->saved().removedCountdowns.isEmpty());
        EXPECT_EQ(store->computerNames().contains(id), !endpointChanges);
        EXPECT_EQ(stateOf(saved(id)), SourceConnection::connecting);
        runCoroutine(store->removeSource(id));
    }
}

TEST_F(TimerStoreEditing, StagetimerKeysBelongToTheEndpointAndRoomTheyWereSavedFor)
{
    const QUuid id = runCoroutine(store->saveSource(stagetimerForm(u"ROOM"_s, u"secret"_s)));
    EXPECT_EQ(secrets.storedKey(id), u"secret"_s);

    // An empty key keeps the stored one while endpoint and room stay.
    TimerStore::SourceForm rename = editForm(id);
    rename.name = u"Hall"_s;
    EXPECT_EQ(runCoroutine(store->saveSource(rename)), id);

    // The form brings no key and the stored one does not count for another endpoint, so the save
    // fails instead of using the old key at the new address.
    TimerStore::SourceForm moved = editForm(id);
    moved.endpoint = u"192.168.77.6"_s;
    EXPECT_THROW(runCoroutine(store->saveSource(moved)), SharedTimerError);
    TimerStore::SourceForm otherRoom = editForm(id);
    otherRoom.roomID = u"OTHER"_s;
    EXPECT_EQ(
        sharedTimerErrorOf([&] { runCoroutine(store->saveSource(otherRoom)); }), SharedTimerError::authentication);
    // The same form that was just refused passes once it brings its own key, and the source keeps
    // its id.
    otherRoom.apiKey = u"new"_s;
    EXPECT_EQ(runCoroutine(store->saveSource(otherRoom)), id);
    EXPECT_EQ(saved(id).roomID, u"OTHER"_s);

    // Other providers never touch the secret store.
    TimerStore::SourceForm proPresenterForm = sourceForm(SharedTimerProvider::proPresenter, u"192.168.77.9"_s);
    proPresenterForm.apiKey = u"ignored"_s;
    const QUuid other = runCoroutine(store->saveSource(proPresenterForm));
    EXPECT_FALSE(secrets.storedKey(other));
}

TEST_F(TimerStoreEditing, SecretStoreFailuresArePassedOnBeforeAnyChange)
{
    secrets.failSave = SharedTimerError::storage;
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(store->saveSource(stagetimerForm(u"ROOM"_s, u"secret"_s))); }),
        SharedTimerError::storage);
    // Lets the next save through. The single source counted at the end shows that the failed
    // attempt added none.
    secrets.failSave.reset();
    const QUuid id = runCoroutine(store->saveSource(stagetimerForm(u"ROOM"_s, u"secret"_s)));

    // A rename without a key has to look up the stored one first. When that fails, the new name
    // must not be applied either.
    secrets.failLoad = SharedTimerError::storage;
    TimerStore::SourceForm rename = editForm(id);
    rename.name = u"Hall"_s;
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(store->saveSource(rename)); }), SharedTimerError::storage);
    EXPECT_EQ(saved(id).name, QString());
    EXPECT_EQ(store->saved().sources.size(), 1);
}

} // namespace
} // namespace veltrane::testing
