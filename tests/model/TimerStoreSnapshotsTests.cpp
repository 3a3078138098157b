/*
 * Checks the countdown list that the store builds from its saved readings, and the single
 * snapshots it gives by id. Readings come in through a seeded library or through batches delivered
 * by a source's connection; snapshots(), snapshot(), hasSnapshots() and makeSnapshot() are then
 * asked about them. The answers must agree with each other after every kind of edit tried here,
 * although the store keeps an index and the last list between calls. Control tokens are state too:
 * making a snapshot with a different control signature renews the token kept for that id, so the
 * order of such calls matters.
 */
#include "tests/support/RunCoroutine.h"
#include "tests/support/TimerStoreFixture.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

using TimerStoreSnapshots = TimerStoreFixture;

// Keeps the order of the list, so one comparison covers both which countdowns are shown and how
// they are sorted.
QStringList idsOf(const QList<WatchTimerSnapshot> &snapshots)
{
    QStringList ids;
    for (const WatchTimerSnapshot &snapshot : snapshots)
        ids.append(snapshot.id);
    return ids;
}

TEST_F(TimerStoreSnapshots, SortedByPreferenceOrderThenByIdAndWithoutRemovedTimers)
{
    const auto source = proPresenter();
    SavedTimers library;
    library.sources = {source};
    library.readings
        = {reading(source, u"c"_s), reading(source, u"a"_s), reading(source, u"b"_s), reading(source, u"gone"_s)};
    // b gets order 0, a gets order 5 and c has no preference. The expected b, c, a shows that the
    // order outranks the id, since by id alone a would come first.
    WatchTimerPreference first;
    first.order = 0;
    WatchTimerPreference last;
    last.order = 5;
    library.preferences.insert(library.readings.at(2).id(), first);
    library.preferences.insert(library.readings.at(1).id(), last);
    library.removedCountdowns = {library.readings.at(3).id()};
    seedLibrary(library);
    makeStore();

    // An id ends in its timer id, so cutting the one letter of "c" leaves the part that all
    // readings of this source share.
    const QString prefix = library.readings.at(0).id().chopped(1);
    EXPECT_EQ(idsOf(store->snapshots()), (QStringList {prefix + u'b', prefix + u'c', prefix + u'a'}));
    EXPECT_FALSE(store->snapshot(prefix + u"gone"_s));
    EXPECT_TRUE(store->snapshot(prefix + u'a'));
    EXPECT_FALSE(store->snapshot(prefix + u"missing"_s));
    // Ids match exactly, letter case included.
    EXPECT_FALSE(store->snapshot(prefix.toLower() + u'a'));
    // Removing a countdown only hides it: its reading stays in the library, which is what lets it
    // be restored later.
    EXPECT_EQ(store->saved().readings.size(), 4);
}

// Whether there is a countdown at all, or one of some sources, is what the list says, without
// making it: removed countdowns do not count.
TEST_F(TimerStoreSnapshots, HasSnapshotsSaysWhatTheListSays)
{
    const auto hall = proPresenter();
    const auto other = proPresenter(u"192.168.77.6"_s);
    // `any` is the answer for the whole list and `ofHall` the answer for the hall's countdowns
    // alone. They differ when only the other source has something left to show.
    struct Case {
        const char *name;
        QList<SharedTimerReading> readings;
        QStringList removed;
        bool any;
        bool ofHall;
    };
    const Case cases[] = {
        {"none", {}, {}, false, false},
        {"one of the hall", {reading(hall, u"a"_s)}, {}, true, true},
        {"one of another source", {reading(other, u"a"_s)}, {}, true, false},
        {"the hall's removed", {reading(hall, u"a"_s), reading(other, u"b"_s)}, {reading(hall, u"a"_s).id()}, true,
            false},
        {"all removed", {reading(hall, u"a"_s)}, {reading(hall, u"a"_s).id()}, false, false},
        {"one of the hall's two removed", {reading(hall, u"a"_s), reading(hall, u"b"_s)}, {reading(hall, u"a"_s).id()},
            true, true},
    };
    // Passed to hasSnapshots() to narrow the question to sources it accepts; the list is filtered
    // by the same source id below for comparison.
    const auto ofHall = [&](const SharedTimerSource &source) { return source.id == hall.id; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SavedTimers library;
        library.sources = {hall, other};
        library.readings = c.readings;
        library.removedCountdowns = QSet<QString>(c.removed.cbegin(), c.removed.cend());
        seedLibrary(library);
        // Each case needs a store of its own, because the library is seeded before the store is
        // made.
        makeStore();
        const QList<WatchTimerSnapshot> snapshots = store->snapshots();
        EXPECT_EQ(store->hasSnapshots(), c.any);
        EXPECT_EQ(!snapshots.isEmpty(), c.any);
        EXPECT_EQ(store->hasSnapshots(ofHall), c.ofHall);
        EXPECT_EQ(std::any_of(snapshots.cbegin(), snapshots.cend(),
                      [&](const WatchTimerSnapshot &snapshot) { return snapshot.sourceID == hall.id; }),
            c.ofHall);
    }
}

// Plain UTF-16 comparison fails here twice: "e" plus U+0301 would come before "z", as 0x65 is less
// than 0x7A, and the emoji, whose first surrogate is 0xD83D, would come before U+FFFD. In
// canonical form the accented letter is 0xE9, after "z", and the a and b behind it settle the
// order of those two.
TEST_F(TimerStoreSnapshots, IdsSortInCodePointOrderOfTheirCanonicalForm)
{
    const auto source = proPresenter();
    SavedTimers library;
    library.sources = {source};
    // UTF-16 order would put the emoji's surrogates before U+FFFD; "e" + U+0301 sorts as "é".
    for (const QString &timerID : {u"\U0001F600"_s, u"\uFFFD"_s, u"e\u0301b"_s, u"\u00E9a"_s, u"z"_s})
        library.readings.append(reading(source, timerID));
    seedLibrary(library);
    makeStore();

    QStringList timerIDs;
    // What follows the first colon is the timer id. It is compared in its original spelling, so
    // the canonical form may serve for sorting but must not replace the id itself.
    for (const WatchTimerSnapshot &snapshot : store->snapshots())
        timerIDs.append(snapshot.id.mid(snapshot.id.indexOf(u':') + 1));
    EXPECT_EQ(timerIDs, (QStringList {u"z"_s, u"\u00E9a"_s, u"e\u0301b"_s, u"\uFFFD"_s, u"\U0001F600"_s}));
}

// Queries look readings up through an index of the readings list; every kind of edit must show
// in the next query.
TEST_F(TimerStoreSnapshots, QueriesFollowEveryEditOfTheReadings)
{
    const auto source = proPresenter();
    const auto other = proPresenter(u"192.168.77.6"_s);
    startWith({source, other});
    current(source)->deliver({reading(source, u"A"_s, 60), reading(source, u"B"_s, 50)});
    current(other)->deliver({reading(other, u"C"_s, 40)});
    const QString a = reading(source, u"A"_s).id();
    const QString b = reading(source, u"B"_s).id();
    const QString c = reading(other, u"C"_s).id();
    ASSERT_EQ(store->snapshot(a)->seconds, 60);
    ASSERT_EQ(idsOf(store->snapshots()).size(), 3);

    // The same two ids come back in the opposite order with new values. An index that still held
    // the old positions would give A the 20 of B.
    current(source)->deliver({reading(source, u"B"_s, 20), reading(source, u"A"_s, 30)});
    EXPECT_EQ(store->snapshot(a)->seconds, 30);
    EXPECT_EQ(store->snapshot(b)->seconds, 20);

    // Removal and restoring leave the readings themselves alone, so the queries have to follow the
    // set of removed countdowns as well as the readings.
    ASSERT_TRUE(store->removeTimer(a));
    EXPECT_FALSE(store->snapshot(a));
    QStringList shown = idsOf(store->snapshots());
    // Both sides are sorted because the ids belong to two sources, and which source comes first is
    // not the point here.
    shown.sort();
    QStringList expected {b, c};
    expected.sort();
    EXPECT_EQ(shown, expected);
    store->restoreRemovedTimers(source.id);
    EXPECT_TRUE(store->snapshot(a));

    // Unlike a removed countdown, a removed source takes its readings out of the queries
    // altogether, while the other source's reading must still be found at its new position.
    ASSERT_TRUE(runCoroutine(store->removeSource(source.id)));
    EXPECT_FALSE(store->snapshot(a));
    EXPECT_FALSE(store->snapshot(b));
    EXPECT_EQ(store->snapshot(c)->seconds, 40);
    EXPECT_EQ(idsOf(store->snapshots()), (QStringList {c}));
}

// The index is kept while a push changes only values; the same ids in another order must still
// be found and ordered by id.
TEST_F(TimerStoreSnapshots, PushesOfTheSameCountFindEachReadingByItsOwnId)
{
    const auto source = proPresenter();
    startWith({source});
    const auto idOf = [&](const QString &timer) { return reading(source, timer).id(); };
    current(source)->deliver({reading(source, u"B"_s, 60), reading(source, u"C"_s, 50)});
    ASSERT_EQ(idsOf(store->snapshots()), (QStringList {idOf(u"B"_s), idOf(u"C"_s)}));

    // Same ids in the same places: old positions remain right, but the values must be the new
    // ones.
    current(source)->deliver({reading(source, u"B"_s, 59), reading(source, u"C"_s, 49)});
    EXPECT_EQ(store->snapshot(idOf(u"B"_s))->seconds, 59);
    EXPECT_EQ(store->snapshot(idOf(u"C"_s))->seconds, 49);

    // Same count, but swapped places. Comparing only the number of readings would keep the index,
    // and B would then be read as 48 instead of 58.
    current(source)->deliver({reading(source, u"C"_s, 48), reading(source, u"B"_s, 58)});
    EXPECT_EQ(store->snapshot(idOf(u"B"_s))->seconds, 58);
    EXPECT_EQ(store->snapshot(idOf(u"C"_s))->seconds, 48);
    // The list stays in id order although the batch now has C first.
    EXPECT_EQ(idsOf(store->snapshots()), (QStringList {idOf(u"B"_s), idOf(u"C"_s)}));
}

TEST_F(TimerStoreSnapshots, SnapshotCarriesTheReadingAndTheSourceConnectionState)
{
    const auto source = proPresenter();
    startWith({source});
    // The fields are given distinctive values, so that one which is dropped or mixed up on the way
    // into the snapshot shows.
    SharedTimerReading r = reading(source, u"A"_s, 90);
    r.title = u"Walk-in"_s;
    r.rate = 2;
    r.minimumSeconds = -10;
    r.waitingForStart = true;
    r.targetID = u"t-1"_s;
    r.noUpcomingCue = false;
    r.extrapolate = true;
    SharedTimerReading unavailable = reading(source, u"B"_s);
    unavailable.available = false;

    // The source is known by now, but without a delivered reading there is nothing to make a
    // snapshot of.
    const auto before = store->snapshot(r.id());
    EXPECT_FALSE(before);
    current(source)->deliver({r, unavailable});
    const auto snapshot = store->snapshot(r.id());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->sourceID, source.id);
    // The title serves as the name because neither a preference nor a library name is set.
    EXPECT_EQ(snapshot->name, u"Walk-in"_s);
    // The source text is the one shown to people, here that of a source without a name of its own;
    // the provider below is the raw value, which differs in its first letter.
    EXPECT_EQ(snapshot->source, u"ProPresenter"_s);
    EXPECT_EQ(snapshot->provider, u"proPresenter"_s);
    EXPECT_EQ(snapshot->metric, u"remaining"_s);
    EXPECT_EQ(snapshot->state, u"running"_s);
    EXPECT_EQ(snapshot->seconds, 90);
    EXPECT_EQ(snapshot->rate, 2);
    EXPECT_EQ(snapshot->referenceAt, r.sampledAt);
    EXPECT_EQ(snapshot->lastSourceSync, r.sampledAt);
    // The countdown runs at rate 2, so its 90 seconds are used up after 90 / 2 = 45 seconds,
    // counted from the moment of the sample.
    EXPECT_EQ(snapshot->expectedEnd, r.sampledAt + Duration(45));
    EXPECT_TRUE(snapshot->estimate);
    EXPECT_EQ(snapshot->freshness, 15);
    EXPECT_TRUE(snapshot->sourceConnected);
    EXPECT_EQ(snapshot->preference, WatchTimerPreference());
    EXPECT_EQ(snapshot->minimumSeconds, -10);
    EXPECT_EQ(snapshot->waitingForStart, true);
    EXPECT_EQ(snapshot->targetID, u"t-1"_s);
    EXPECT_EQ(snapshot->noUpcomingCue, false);
    // The reading offers no actions, and then both the controls and their token are absent; there
    // is no empty list in their place.
    EXPECT_FALSE(snapshot->controls);
    EXPECT_FALSE(snapshot->controlToken);

    // An unavailable reading is never connected; nor is any reading of a source that is not live.
    EXPECT_FALSE(store->snapshot(unavailable.id())->sourceConnected);
    // The last reading outlives the failure: the snapshot can still be made, and only its
    // connected flag changes.
    current(source)->fail(SharedTimerError(SharedTimerError::connection));
    EXPECT_FALSE(store->snapshot(r.id())->sourceConnected);
    // Two seconds are enough for the next attempt to begin. An attempt is not yet a live
    // connection, so the flag must stay off.
    clock.advance(Duration(2));
    EXPECT_EQ(stateOf(source), SourceConnection::connecting);
    EXPECT_FALSE(store->snapshot(r.id())->sourceConnected);
    store->setActive(false);
    EXPECT_FALSE(store->snapshot(r.id())->sourceConnected);
}

// An estimate needs a state of running or overtime, a metric that moves with time, and either
// extrapolation or an Ontime source. An expected end needs, beyond that, the remaining metric and
// a value in seconds, which is why elapsed and playback are estimates without an end.
TEST_F(TimerStoreSnapshots, EstimateAndExpectedEnd)
{
    const auto proPresenterSource = proPresenter();
    const auto ontimeSource = makeSource(SharedTimerProvider::ontime, u"192.168.77.6"_s);
    // The source is held by reference, so the two sources above must outlive the table. `endAfter`
    // counts seconds from the sample: half rate gives 60 / 0.5 = 120, overtime gives -5, an end
    // already past, and rate zero gives 60,000, the result of dividing 60 by 0.001 rather than by
    // zero.
    const struct {
        const char *name;
        const SharedTimerSource &source;
        bool extrapolate;
        SharedTimerState state;
        SharedTimerMetric metric;
        std::optional<double> seconds;
        double rate;
        bool estimate;
        std::optional<double> endAfter;
    } cases[] = {
        {"extrapolated remaining", proPresenterSource, true, SharedTimerState::running, SharedTimerMetric::remaining,
            60.0, 1, true, 60.0},
        {"not extrapolated", proPresenterSource, false, SharedTimerState::running, SharedTimerMetric::remaining, 60.0,
            1, false, std::nullopt},
        {"ontime always", ontimeSource, false, SharedTimerState::running, SharedTimerMetric::remaining, 60.0, 1, true,
            60.0},
        {"overtime", proPresenterSource, true, SharedTimerState::overtime, SharedTimerMetric::remaining, -5.0, 1, true,
            -5.0},
        {"rate zero", proPresenterSource, true, SharedTimerState::running, SharedTimerMetric::remaining, 60.0, 0, true,
            60'000.0},
        {"half rate", proPresenterSource, true, SharedTimerState::running, SharedTimerMetric::remaining, 60.0, 0.5,
            true, 120.0},
        {"no seconds", proPresenterSource, true, SharedTimerState::running, SharedTimerMetric::remaining, std::nullopt,
            1, true, std::nullopt},
        {"elapsed", proPresenterSource, true, SharedTimerState::running, SharedTimerMetric::elapsed, 60.0, 1, true,
            std::nullopt},
        {"playback", ontimeSource, false, SharedTimerState::running, SharedTimerMetric::playbackRemaining, 60.0, 1,
            true, std::nullopt},
        {"duration", proPresenterSource, true, SharedTimerState::running, SharedTimerMetric::duration, 60.0, 1, false,
            std::nullopt},
        {"unknown metric", proPresenterSource, true, SharedTimerState::running, SharedTimerMetric::unknown, 60.0, 1,
            false, std::nullopt},
        {"paused", ontimeSource, true, SharedTimerState::paused, SharedTimerMetric::remaining, 60.0, 1, false,
            std::nullopt},
        {"stopped", proPresenterSource, true, SharedTimerState::stopped, SharedTimerMetric::remaining, 60.0, 1, false,
            std::nullopt},
        {"unknown state", proPresenterSource, true, SharedTimerState::unknown, SharedTimerMetric::remaining, 60.0, 1,
            false, std::nullopt},
    };
    // The library can stay empty, since makeSnapshot() is handed both the reading and its source.
    makeStore();
    for (const auto &c : cases) {
        SharedTimerReading r = reading(c.source, u"A"_s);
        r.extrapolate = c.extrapolate;
        r.state = c.state;
        r.metric = c.metric;
        r.seconds = c.seconds;
        r.rate = c.rate;
        const WatchTimerSnapshot snapshot = store->makeSnapshot(r, c.source);
        EXPECT_EQ(snapshot.estimate, c.estimate) << c.name;
        // No `endAfter` has to mean no date at all, not one equal to the time of the sample.
        const std::optional<Date> end = c.endAfter ? std::optional(r.sampledAt + Duration(*c.endAfter)) : std::nullopt;
        EXPECT_EQ(snapshot.expectedEnd, end) << c.name;
    }
}

TEST_F(TimerStoreSnapshots, NamePrecedenceIsPreferenceThenLibraryNameThenTitle)
{
    const auto source = proPresenter();
    SavedTimers library;
    library.sources = {source};
    SharedTimerReading r = reading(source, u"A"_s);
    r.title = u"Title"_s;
    library.readings = {r};
    seedLibrary(library);
    makeStore();
    EXPECT_EQ(store->snapshot(r.id())->name, u"Title"_s);

    // `library` is a local copy, so a change to it reaches the store only by seeding it again and
    // making a new store.
    library.names.insert(r.id(), u"Custom"_s);
    seedLibrary(library);
    makeStore();
    EXPECT_EQ(store->snapshot(r.id())->name, u"Custom"_s);

    // A preference may exist for other reasons than a name, such as an order. One without a name
    // must not hide the library name.
    WatchTimerPreference unnamed;
    library.preferences.insert(r.id(), unnamed);
    seedLibrary(library);
    makeStore();
    EXPECT_EQ(store->snapshot(r.id())->name, u"Custom"_s);

    // Inserting under the same id replaces the unnamed preference, and now all three names are
    // present, with the preference winning.
    WatchTimerPreference named;
    named.name = u"Preferred"_s;
    library.preferences.insert(r.id(), named);
    seedLibrary(library);
    makeStore();
    EXPECT_EQ(store->snapshot(r.id())->name, u"Preferred"_s);
    EXPECT_EQ(store->snapshot(r.id())->preference, named);
}

TEST_F(TimerStoreSnapshots, AnotherMacsResiPreviewReportsTheResiProvider)
{
    const auto feed = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.6"_s);
    const auto proPresenterSource = proPresenter();
    makeStore();
    SharedTimerReading r = reading(feed, u"A"_s);
    EXPECT_EQ(store->makeSnapshot(r, feed).provider, u"sharedTimers"_s);
    // Unset and false count the same; only true changes the provider that is reported.
    r.broadcastResiPreview = false;
    EXPECT_EQ(store->makeSnapshot(r, feed).provider, u"sharedTimers"_s);
    r.broadcastResiPreview = true;
    EXPECT_EQ(store->makeSnapshot(r, feed).provider, u"resi"_s);
    // A freshness that came with the broadcast is passed on to the snapshot as it is.
    r.broadcastFreshness = 60;
    EXPECT_EQ(store->makeSnapshot(r, feed).freshness, 60);
    // The reading still carries the preview flag, but the source is not a shared feed, so the flag
    // has no effect on its provider.
    EXPECT_EQ(store->makeSnapshot(r, proPresenterSource).provider, u"proPresenter"_s);
}

TEST_F(TimerStoreSnapshots, ControlsAreSortedAndTheirTokenFollowsTheControlSignature)
{
    const auto source = proPresenter();
    makeStore();
    SharedTimerReading r = reading(source, u"A"_s);
    r.capabilities = {SharedTimerAction::start, SharedTimerAction::pause};
    const WatchTimerSnapshot snapshot = store->makeSnapshot(r, source);
    ASSERT_TRUE(snapshot.controls);
    // Capabilities are a set without a useful order. Sorting by text gives pause before start,
    // however they were inserted.
    EXPECT_EQ(*snapshot.controls, (QStringList {u"pause"_s, u"start"_s}));
    ASSERT_TRUE(snapshot.controlToken);
    const QUuid token = *snapshot.controlToken;

    // Every set of actions gives its own texts, in text order.
    constexpr auto actions = allCases<SharedTimerAction>();
    // Each value of `bits` stands for one set of actions, with bit i choosing actions[i]: 5 is
    // binary 101 and picks the first and third. Counting starts at 1 because the empty set gives
    // no controls to compare.
    for (unsigned bits = 1; bits < 1U << actions.size(); ++bits) {
        // A timer id of its own keeps these snapshots from renewing the token of A, which is
        // compared with its first value after the loop.
        SharedTimerReading offered = reading(source, u"set"_s);
        QStringList expected;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (bits & (1U << i)) {
                offered.capabilities.insert(actions[i]);
                expected.append(rawValue(actions[i]));
            }
        }
        expected.sort();
        EXPECT_EQ(store->makeSnapshot(offered, source).controls, expected) << bits;
    }

    // Nothing changed: the same token; seconds and availability take no part in it.
    r.seconds = 12;
    r.available = false;
    EXPECT_EQ(store->makeSnapshot(r, source).controlToken, token);

    // One entry for each part of the signature. The last one changes the source and not the
    // reading, as a control goes to the source's endpoint.
    const std::function<void(SharedTimerReading &, SharedTimerSource &)> changes[] = {
        [](auto &r, auto &) { r.title = u"New"_s; },
        [](auto &r, auto &) { r.state = SharedTimerState::paused; },
        [](auto &r, auto &) { r.targetID = u"t"_s; },
        [](auto &r, auto &) { r.waitingForStart = true; },
        [](auto &r, auto &) { r.capabilities.insert(SharedTimerAction::reset); },
        [](auto &, auto &s) { s.endpoint = validateSourceEndpoint(u"192.168.77.9"_s, s.provider); },
    };
    for (const auto &change : changes) {
        // Working on copies keeps the changes apart, so each one has to renew the token without
        // help from those before it.
        SharedTimerReading changedReading = r;
        SharedTimerSource changedSource = source;
        change(changedReading, changedSource);
        const auto changedToken = store->makeSnapshot(changedReading, changedSource).controlToken;
        EXPECT_TRUE(changedToken && *changedToken != token);
        // The newest signature holds the entry now; the original gets a new token again.
        const auto again = store->makeSnapshot(r, source).controlToken;
        EXPECT_TRUE(again && *again != token);
        // Asking again with the same signature keeps the token, so it is the change that renews it
        // and not the query.
        EXPECT_EQ(store->makeSnapshot(r, source).controlToken, again);
    }
}

// Every view reads the list after each change: it is built once per change, and every change of
// what it is made of shows in the next one.
TEST_F(TimerStoreSnapshots, TheListIsBuiltOnceWhileNothingItIsMadeOfChanges)
{
    const auto source = proPresenter();
    const auto other = proPresenter(u"192.168.77.6"_s);
    startWith({source, other});
    // Only this reading offers an action, so it is the one whose control token can be followed
    // below.
    SharedTimerReading a = reading(source, u"A"_s, 60);
    a.capabilities = {SharedTimerAction::start};
    const SharedTimerReading b = reading(source, u"B"_s, 50);
    current(source)->deliver({a, b});
    current(other)->deliver({reading(other, u"C"_s, 40)});
    // Looks in the whole list on purpose: snapshot() makes a single one and would not reveal a
    // list that is out of date. Nothing is returned for a countdown not listed, so the checks that
    // dereference the result rely on it being there.
    const auto snapshotOf = [&](const QString &id) -> std::optional<WatchTimerSnapshot> {
        for (const WatchTimerSnapshot &snapshot : store->snapshots())
            if (snapshot.id == id)
                return snapshot;
        return std::nullopt;
    };

    struct Change {
        const char *name;
        std::function<void()> make;
        std::function<bool()> shows;
    };
    // The changes build on each other in this order: B is renamed, then removed, then restored,
    // and the other source is edited before it is removed, which leaves two countdowns of the
    // three.
    const Change changes[] = {
        {"a new reading",
            [&] {
                // A copy with a new value goes out while `a` keeps its 60 seconds. Its control
                // signature is the same, so `a` can still be used for the token change further
                // down.
                SharedTimerReading later = a;
                later.seconds = 30;
                current(source)->deliver({later, b});
            },
            [&] { return snapshotOf(a.id())->seconds == 30; }},
        {"a renamed countdown", [&] { ASSERT_TRUE(store->renameTimer(b.id(), u"Walk-in"_s)); },
            [&] { return snapshotOf(b.id())->name == u"Walk-in"_s; }},
        {"a removed countdown", [&] { ASSERT_TRUE(store->removeTimer(b.id())); }, [&] { return !snapshotOf(b.id()); }},
        {"restored countdowns", [&] { store->restoreRemovedTimers(source.id); },
            [&] { return snapshotOf(b.id()).has_value(); }},
        {"a failed connection", [&] { current(source)->fail(SharedTimerError(SharedTimerError::connection)); },
            [&] { return !snapshotOf(b.id())->sourceConnected; }},
        {"an edited source",
            [&] {
                TimerStore::SourceForm form
                    = sourceForm(SharedTimerProvider::proPresenter, other.endpoint.absoluteString(), u"Booth"_s);
                // The id makes this an edit of the existing source; its endpoint is passed
                // unchanged, so the name is the only difference.
                form.id = other.id;
                store->saveSourceWithoutKey(form);
            },
            [&] { return snapshotOf(reading(other, u"C"_s).id())->source == u"Booth"_s; }},
        {"a control token renewed",
            [&] {
                // Nothing in the library changes here. Merely making a snapshot with another state
                // renews the token of this id, which leaves the token in the last list outdated.
                SharedTimerReading paused = a;
                paused.state = SharedTimerState::paused;
                store->makeSnapshot(paused, source);
            },
            [&] {
                // The list and a single snapshot must give the same token; otherwise a view would
                // hold one that the store has already replaced.
                const std::optional<QUuid> listed = snapshotOf(a.id())->controlToken;
                return listed && listed == store->snapshot(a.id())->controlToken;
            }},
        {"a removed source", [&] { ASSERT_TRUE(runCoroutine(store->removeSource(other.id))); },
            [&] { return store->snapshots().size() == 2; }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        EXPECT_TRUE(change.shows());
        const QList<WatchTimerSnapshot> first = store->snapshots();
        // QList shares its data between copies, so equal addresses mean the same built list.
        // `first` keeps its buffer alive meanwhile, so a rebuilt list could not land at that
        // address by chance.
        EXPECT_EQ(first.constData(), store->snapshots().constData()) << "the second call built the list again";
        // Each as it is built alone.
        for (const WatchTimerSnapshot &snapshot : first)
            EXPECT_EQ(snapshot, store->snapshot(snapshot.id)) << snapshot.id.toStdString();
    }
}

TEST_F(TimerStoreSnapshots, SourceTitleAddsAComputerNameThatDiffersFromTheDisplayName)
{
    const auto named = makeSource(SharedTimerProvider::proPresenter, u"192.168.77.5"_s, u"Stage"_s);
    const auto same = makeSource(SharedTimerProvider::proPresenter, u"192.168.77.6"_s, u"Booth"_s);
    const auto quiet = makeSource(SharedTimerProvider::proPresenter, u"192.168.77.7"_s);
    startWith({named, same, quiet});
    // "Booth Mac" differs from "Stage" and is added after a dot. "BOOTH" equals "Booth" apart from
    // letter case, so repeating it would tell the reader nothing.
    current(named)->reportComputerName(u"Booth Mac"_s);
    current(same)->reportComputerName(u"BOOTH"_s);
    EXPECT_EQ(store->sourceTitle(named), u"Stage \u00B7 Booth Mac"_s);
    EXPECT_EQ(store->sourceTitle(same), u"Booth"_s);
    // This source has neither a name nor a reported computer name, so the provider's display name
    // stands alone.
    EXPECT_EQ(store->sourceTitle(quiet), u"ProPresenter"_s);
    EXPECT_EQ(store->sources().size(), 3);
    // Sources keep the order in which they were given to the library.
    EXPECT_EQ(store->sources().at(1).id, same.id);
}

} // namespace
} // namespace veltrane::testing
