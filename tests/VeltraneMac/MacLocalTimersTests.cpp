/*
 * Drives the list of built-in countdowns over an in-memory settings store and a clock that the
 * tests move by hand. The usual path is reload() to build the list from the store, a change
 * through save, perform, remove or persist, then a look at the result as a snapshot, as the raw
 * timer or as the stored bytes. Time is passed in with each perform and snapshot call, so a
 * countdown runs down only because the clock moved. The later tests put bytes into the store
 * first, to check what loads, what is refused and when the old bytes are backed up.
 */
#include "VeltraneMac/MacLocalTimers.h"

#include "platform/FileSettingsStore.h"
#include "platform/Json.h"
#include "platform/MemorySettingsStore.h"
#include "platform/UUIDText.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <limits>
#include <memory>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Action = SharedTimerAction;

// The store belongs to the fixture and outlives the list object, so whatever a reloaded list knows
// came from the stored bytes. The pointer is null until the first reload(), which a test must call
// before using any helper that reads the list.
class MacLocalTimersTest : public ::testing::Test {
protected:
    // A fresh object on the same defaults, as at the next launch.
    void reload()
    {
        // The new list is built, and has read the store, before the old one is destroyed. The
        // signal is connected only afterwards, so loading never adds to the change count.
        timers = std::make_unique<MacLocalTimers>(defaults);
        QObject::connect(timers.get(), &MacLocalTimers::timersChanged, timers.get(), [this] { ++changes; });
    }

    // A refused save is recorded as a failure and gives an empty id, so the test goes on instead
    // of reading an empty optional.
    QString create(const QString &name = u"Walk-in"_s, qint64 duration = 120)
    {
        const std::optional<QString> id = timers->save(std::nullopt, name, duration);
        EXPECT_TRUE(id);
        return id.value_or(QString());
    }

    // An unknown id records a failure and then shows a default timer, which keeps the helper from
    // reading an empty optional.
    WatchTimerSnapshot snapshot(const QString &id) const
    {
        const std::optional<MacLocalTimer> timer = timers->timer(id);
        EXPECT_TRUE(timer);
        return MacLocalTimers::snapshot(timer.value_or(MacLocalTimer()), clock.now());
    }

    // Empty when nothing is stored under the key, which the tests tell apart from a stored empty
    // list.
    std::optional<QByteArray> stored() const { return defaults.data(MacLocalTimers::storageKey); }

    VirtualClock clock;
    MemorySettingsStore defaults;
    std::unique_ptr<MacLocalTimers> timers;
    // Keeps counting across reload(), so a test compares it with an earlier value or sets it to
    // zero first.
    int changes = 0;
};

// Seconds are compared exactly, which works because the tests use values a double holds exactly,
// such as 0.5 or 598.5. An estimate and an expected end must be there when the countdown runs and
// be missing in every other state.
void expectShows(const WatchTimerSnapshot &snapshot, const char *state, double seconds)
{
    EXPECT_EQ(snapshot.state, QString::fromUtf8(state));
    EXPECT_EQ(snapshot.seconds, seconds);
    const bool running = snapshot.state == u"running";
    EXPECT_EQ(snapshot.estimate, running);
    EXPECT_EQ(snapshot.expectedEnd.has_value(), running);
}

} // namespace

// Follows one countdown of 120 s through its states, with the clock moved between the steps.
TEST_F(MacLocalTimersTest, CountdownRunsPausesFinishesAtZeroAndRestarts)
{
    reload();
    const QString id = create(u"Walk-in"_s, 120);
    expectShows(snapshot(id), "stopped", 120);

    timers->perform(Action::start, id, clock.now());
    clock.advance(Duration(30));
    expectShows(snapshot(id), "running", 90);
    timers->perform(Action::pause, id, clock.now());
    // A pause holds the remainder: 120 - 30 = 90 s were left, and 300 s later there are still 90.
    clock.advance(Duration(300));
    expectShows(snapshot(id), "paused", 90);

    timers->perform(Action::start, id, clock.now());
    // Starting again counts from the 90 s left, not from the full duration.
    EXPECT_EQ(snapshot(id).expectedEnd, clock.now() + Duration(90));
    clock.advance(Duration(89.5));
    expectShows(snapshot(id), "running", 0.5);
    // Starting a running countdown changes nothing.
    timers->perform(Action::start, id, clock.now());
    // Had the second start set a new end, the deadline would lie further away than the 0.5 s still
    // left.
    EXPECT_EQ(timers->timer(id)->deadline, clock.now() + Duration(0.5));
    clock.advance(Duration(0.5));
    // Reaching the deadline exactly already counts as finished. No action was performed here: the
    // state follows from the deadline and the time passed in.
    expectShows(snapshot(id), "stopped", 0);
    // No overtime: it stays at 0, and a pause of a finished countdown does nothing.
    clock.advance(Duration(45));
    expectShows(snapshot(id), "stopped", 0);
    // The raw timer is copied so that the comparison after the pause covers its stored fields too,
    // not only what a snapshot shows.
    const MacLocalTimer finished = *timers->timer(id);
    timers->perform(Action::pause, id, clock.now());
    EXPECT_EQ(*timers->timer(id), finished);

    timers->perform(Action::start, id, clock.now());
    // A finished countdown has 0 s left, yet a start gives it the full 120 s again.
    expectShows(snapshot(id), "running", 120);
    EXPECT_EQ(snapshot(id).expectedEnd, clock.now() + Duration(120));

    clock.advance(Duration(10));
    timers->perform(Action::pause, id, clock.now());
    expectShows(snapshot(id), "paused", 110);
    timers->perform(Action::reset, id, clock.now());
    expectShows(snapshot(id), "stopped", 120);
    // The reset timer must equal one with neither a paused remainder nor a deadline, so nothing of
    // the earlier run is left behind.
    EXPECT_EQ(*timers->timer(id), (MacLocalTimer {timers->timers().first().id, u"Walk-in"_s, 120, {}, {}}));

    // Stop and adjust are not offered for built-in countdowns.
    timers->perform(Action::start, id, clock.now());
    // The count is compared as well, because an action that does nothing must not announce a
    // change either.
    const int changesBefore = changes;
    for (const Action action : {Action::stop, Action::adjust})
        timers->perform(action, id, clock.now());
    expectShows(snapshot(id), "running", 120);
    EXPECT_EQ(changes, changesBefore);
}

// The end is stored as a point in time, so the time between two launches counts: 120 - 20 = 100 s
// after the first reload, and 0 after another 100 s without any action.
TEST_F(MacLocalTimersTest, RunningCountdownSurvivesARelaunchAndFinishesOnTime)
{
    reload();
    const QString id = create(u"Walk-in"_s, 120);
    timers->perform(Action::start, id, clock.now());
    clock.advance(Duration(20));

    reload();
    expectShows(snapshot(id), "running", 100);
    clock.advance(Duration(100));
    reload();
    expectShows(snapshot(id), "stopped", 0);
}

// Compares a whole snapshot, so a changed default in any field that takes part in the comparison
// shows up here.
TEST_F(MacLocalTimersTest, SnapshotCarriesTheFixedFieldsOfBuiltInCountdowns)
{
    reload();
    // The blanks around the name are there to be trimmed; the snapshot below expects only the
    // inner text.
    const QString id = create(u"  Doors open \n"_s, 600);
    const QUuid timerID = timers->timers().first().id;
    // A countdown id is the fixed source id, a colon and the timer's own id, both in upper case.
    EXPECT_EQ(id, u"29939375-8675-4ED4-AA46-F6C663ECFBC0:"_s + uuidText(timerID));
    timers->perform(Action::start, id, clock.now());
    clock.advance(Duration(1.5));

    WatchTimerSnapshot expected;
    expected.id = id;
    expected.sourceID = QUuid::fromString(u"29939375-8675-4ED4-AA46-F6C663ECFBC0"_s);
    expected.name = u"Doors open"_s;
    expected.source = u"Built-in Timers"_s;
    expected.provider = u"local"_s;
    expected.metric = u"remaining"_s;
    expected.state = u"running"_s;
    // 600 - 1.5 = 598.5. The expected end adds the same number to the current time and so stays at
    // the start time plus 600 s.
    expected.seconds = 598.5;
    expected.rate = 1;
    expected.referenceAt = clock.now();
    expected.lastSourceSync = clock.now();
    expected.expectedEnd = clock.now() + Duration(598.5);
    expected.estimate = true;
    expected.freshness = 12;
    expected.sourceConnected = true;
    expected.preference.show = false;
    expected.preference.thresholds = {60};
    expected.preference.haptics = true;
    expected.minimumSeconds = 0;
    EXPECT_TRUE(MacLocalTimers::snapshot(*timers->timer(id), clock.now()) == expected);
    EXPECT_TRUE(expected.isValid());
    // The list's own snapshots must agree with the static function that the line above calls for a
    // single timer.
    EXPECT_TRUE(timers->snapshots(clock.now()) == QList {expected});

    // Ids match exactly: not in lower case, not without the source.
    EXPECT_FALSE(timers->timer(id.toLower()));
    EXPECT_FALSE(timers->timer(uuidText(timerID)));
}

// Whole objects are compared, so the second countdown, which was never started, must have no key
// for a deadline or a paused remainder, not even a null one.
TEST_F(MacLocalTimersTest, StoredFormHasUpperCaseIDsAndDeadlineInSecondsSince2001)
{
    reload();
    const QString id = create(u"Walk-in"_s, 120);
    timers->perform(Action::start, id, clock.now());
    create(u"Sermon"_s, 1800);
    const QUuid first = timers->timers().at(0).id;
    const QUuid second = timers->timers().at(1).id;

    const QJsonArray expected {
        QJsonObject {{u"id"_s, uuidText(first)}, {u"name"_s, u"Walk-in"_s}, {u"duration"_s, 120},
            {u"deadline"_s, clock.now().timeIntervalSinceReferenceDate() + 120}},
        QJsonObject {{u"id"_s, uuidText(second)}, {u"name"_s, u"Sermon"_s}, {u"duration"_s, 1800}},
    };
    EXPECT_EQ(json::parse(stored().value_or(QByteArray())), expected);
    // Pins the clock's starting point, which makes the stored deadline above 800,000,120.
    EXPECT_EQ(clock.now().timeIntervalSinceReferenceDate(), 800'000'000);

    // The pause is given a time 30 s ahead while the clock stands still, so 120 - 30 = 90 s
    // remain. The remainder takes the place of the deadline: a paused countdown stores only the
    // former.
    timers->perform(Action::pause, id, clock.now() + Duration(30));
    const QJsonObject paused = json::parse(*stored()).toArray().at(0).toObject();
    EXPECT_EQ(paused.value(u"pausedRemaining"), QJsonValue(90));
    EXPECT_FALSE(paused.contains(u"deadline"));
}

// Runs each case twice, once as a new countdown and once as an edit of an existing one.
TEST_F(MacLocalTimersTest, LimitsApplyToCreateAndEdit)
{
    struct Case {
        const char *name;
        QString text;
        qint64 duration;
        bool saved;
    };
    // Three emoji joined by two zero-width joiners make 8 UTF-16 units but one visible character.
    // 256 of them are 2048 units and must still pass, so the name limit cannot be checked with the
    // size of the string.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
    // The cases stand on both sides of each limit: 1 to 256 characters after trimming, and 1 to
    // 86,400 s. The ideographic space U+3000 counts as a blank.
    const std::vector<Case> cases {
        {"256 characters after trimming", u"  "_s + QString(256, u'a') + u"\n"_s, 60, true},
        {"257 characters", QString(257, u'a'), 60, false},
        {"256 family emoji (one character each)", family.repeated(256), 60, true},
        {"257 family emoji", family.repeated(257), 60, false},
        {"blanks only", u" \t\n\u3000"_s, 60, false},
        {"empty", QString(), 60, false},
        {"1 s", u"A"_s, 1, true},
        {"24 h", u"A"_s, 86'400, true},
        {"0 s", u"A"_s, 0, false},
        {"24 h and 1 s", u"A"_s, 86'401, false},
        {"negative", u"A"_s, -60, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the countdown saved by the case before would be loaded again and spoil the
        // size and storage checks.
        defaults.remove(MacLocalTimers::storageKey);
        reload();
        EXPECT_EQ(timers->save(std::nullopt, c.text, c.duration).has_value(), c.saved);
        EXPECT_EQ(timers->timers().size(), c.saved ? 1 : 0);
        // A refused save must leave the key absent, not store an empty list.
        EXPECT_EQ(stored().has_value(), c.saved);

        // The same limits hold for an edit, which otherwise leaves the countdown as it was.
        defaults.remove(MacLocalTimers::storageKey);
        reload();
        create(u"Original"_s, 30);
        const MacLocalTimer original = timers->timers().first();
        const std::optional<QString> edited = timers->save(original.id, c.text, c.duration);
        EXPECT_EQ(edited.has_value(), c.saved);
        if (!c.saved) {
            // The whole timer is compared, so a refused edit may not take over the valid one of
            // its two values.
            EXPECT_EQ(timers->timers().first(), original);
        }
    }
}

// Fills the list to its limit of 32. The limit counts only for new countdowns, so an edit at the
// limit goes through.
TEST_F(MacLocalTimersTest, ThirtyThirdCountdownIsRefusedWhileEditsStillWork)
{
    reload();
    for (int i = 0; i < 32; ++i)
        create(u"Timer %1"_s.arg(i), 60);
    const QByteArray before = *stored();
    EXPECT_FALSE(timers->save(std::nullopt, u"One more"_s, 60));
    EXPECT_EQ(timers->timers().size(), 32);
    EXPECT_EQ(*stored(), before);

    const QUuid last = timers->timers().last().id;
    // An edit returns the id of the countdown it changed, the same as before, because the id does
    // not depend on the name or the duration.
    EXPECT_EQ(timers->save(last, u"Renamed"_s, 90), MacLocalTimers::countdownID(timers->timers().last()));
    EXPECT_EQ(timers->timers().last().name, u"Renamed"_s);
    EXPECT_EQ(timers->timers().last().duration, 90);

    // An unknown id saves nothing.
    EXPECT_FALSE(timers->save(QUuid::createUuid(), u"Renamed"_s, 90));
}

// What decides is whether the duration differs from the present one, not whether a save took
// place.
TEST_F(MacLocalTimersTest, EditingTheNameKeepsItRunningAndANewDurationStopsIt)
{
    reload();
    const QString id = create(u"Walk-in"_s, 120);
    const QUuid uuid = timers->timers().first().id;
    timers->perform(Action::start, id, clock.now());
    const std::optional<Date> deadline = timers->timer(id)->deadline;

    // The name is trimmed in an edit too. The duration is still 120, so the deadline stays.
    EXPECT_EQ(timers->save(uuid, u" Doors "_s, 120), id);
    EXPECT_EQ(timers->timer(id)->name, u"Doors"_s);
    EXPECT_EQ(timers->timer(id)->deadline, deadline);

    clock.advance(Duration(10));
    timers->perform(Action::pause, id, clock.now());
    EXPECT_EQ(timers->save(uuid, u"Doors"_s, 120), id);
    // 120 - 10 = 110 s were left at the pause, and saving the same values does not lose them.
    expectShows(snapshot(id), "paused", 110);

    EXPECT_EQ(timers->save(uuid, u"Doors"_s, 300), id);
    // With a new duration the 110 s left mean nothing any more, so the countdown goes back to its
    // full 300 s.
    expectShows(snapshot(id), "stopped", 300);
    EXPECT_EQ(*timers->timer(id), (MacLocalTimer {uuid, u"Doors"_s, 300, {}, {}}));
}

// One unusable element empties the whole list, even next to good ones. The limits on names and
// durations belong to saving and are not applied to what is already stored.
TEST_F(MacLocalTimersTest, StoredListLoadsWholeOrEmptyWithoutCheckingLimits)
{
    // Only the key and its value, without braces, so that each case can add or leave out the other
    // fields.
    const QString id = u"\"id\":\"6F9619FF-8B86-D011-B42D-00CF4FC964FF\""_s;
    const auto list = [&id](const QString &elements) { return (u"["_s + elements + u"]"_s).toUtf8(); };
    const QString good = u"{"_s + id + u",\"name\":\"Walk-in\",\"duration\":120}"_s;
    struct Case {
        const char *name;
        QByteArray bytes;
        qsizetype loaded;
    };
    // Both elements of the first case have the same id and still load. 60.0 passes as a whole
    // number where 1.5 does not, and a null optional field counts as absent. A braced id is
    // refused although QUuid itself can read that form.
    const std::vector<Case> cases {
        {"two countdowns", list(good + u","_s + good), 2},
        {"empty list", list(QString()), 0},
        {"beyond the limits",
            list(u"{"_s + id + u",\"name\":\"  \",\"duration\":0},{"_s + id + u",\"name\":\""_s + QString(300, u'x')
                + u"\",\"duration\":999999,\"pausedRemaining\":-5}"_s),
            2},
        {"lower-case id", list(u"{\"id\":\"6f9619ff-8b86-d011-b42d-00cf4fc964ff\",\"name\":\"A\",\"duration\":1}"_s),
            1},
        {"integral duration written with a fraction", list(u"{"_s + id + u",\"name\":\"A\",\"duration\":60.0}"_s), 1},
        {"null optional fields",
            list(u"{"_s + id + u",\"name\":\"A\",\"duration\":1,\"pausedRemaining\":null,\"deadline\":null}"_s), 1},
        {"missing id", list(good + u",{\"name\":\"A\",\"duration\":1}"_s), 0},
        {"missing name", list(good + u",{"_s + id + u",\"duration\":1}"_s), 0},
        {"missing duration", list(good + u",{"_s + id + u",\"name\":\"A\"}"_s), 0},
        {"duration with a fraction", list(good + u",{"_s + id + u",\"name\":\"A\",\"duration\":1.5}"_s), 0},
        {"duration as text", list(good + u",{"_s + id + u",\"name\":\"A\",\"duration\":\"1\"}"_s), 0},
        {"name as number", list(good + u",{"_s + id + u",\"name\":7,\"duration\":1}"_s), 0},
        {"deadline as text", list(good + u",{"_s + id + u",\"name\":\"A\",\"duration\":1,\"deadline\":\"x\"}"_s), 0},
        {"braced id", list(u"{\"id\":\"{6F9619FF-8B86-D011-B42D-00CF4FC964FF}\",\"name\":\"A\",\"duration\":1}"_s), 0},
        {"element not an object", list(good + u",[]"_s), 0},
        {"object instead of a list", good.toUtf8(), 0},
        {"not JSON", list(good).chopped(1), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes must be in place before reload(), because the list reads them when it is
        // built.
        defaults.setData(MacLocalTimers::storageKey, c.bytes);
        reload();
        EXPECT_EQ(timers->timers().size(), c.loaded);
        // Loading writes nothing.
        EXPECT_EQ(stored(), c.bytes);
        // An unusable list is not backed up at loading either; that waits for a write.
        EXPECT_FALSE(defaults.data(MacLocalTimers::backupKey));
    }
}

// The end alone decides what is left: 800,000,100.5 - 800,000,000 = 100.5 s, whatever part of the
// 300 s that is.
TEST_F(MacLocalTimersTest, DeadlineIsReadAsSecondsSince2001)
{
    defaults.setData(MacLocalTimers::storageKey,
        R"([{"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","name":"A","duration":300,"deadline":800000100.5}])");
    reload();
    ASSERT_EQ(clock.now().timeIntervalSinceReferenceDate(), 800'000'000);
    expectShows(
        snapshot(u"29939375-8675-4ED4-AA46-F6C663ECFBC0:6F9619FF-8B86-D011-B42D-00CF4FC964FF"_s), "running", 100.5);
}

// A list that did not load is kept under the backup key by the first write that replaces it.
TEST_F(MacLocalTimersTest, StoredListThatDidNotLoadIsBackedUpBeforeTheFirstWrite)
{
    // The fraction in the duration makes the list unusable while the id is well formed, so the
    // removal below fails because nothing was loaded, not because of the id.
    const QByteArray unusable = R"([{"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","name":"A","duration":1.5}])";
    defaults.setData(MacLocalTimers::storageKey, unusable);
    reload();
    ASSERT_TRUE(timers->timers().isEmpty());

    // Nothing that writes nothing disturbs it.
    EXPECT_FALSE(timers->remove(u"29939375-8675-4ED4-AA46-F6C663ECFBC0:6F9619FF-8B86-D011-B42D-00CF4FC964FF"_s));
    EXPECT_FALSE(timers->save(std::nullopt, u" "_s, 60));
    EXPECT_EQ(stored(), unusable);
    EXPECT_FALSE(defaults.data(MacLocalTimers::backupKey));

    const QString id = create(u"Walk-in"_s, 60);
    EXPECT_EQ(defaults.data(MacLocalTimers::backupKey), unusable);
    // The new list holds only the new countdown; nothing of the unusable one is carried over.
    EXPECT_EQ(json::parse(stored().value_or(QByteArray())).toArray().size(), 1);

    // Backed up once: later writes leave the backup key alone.
    defaults.remove(MacLocalTimers::backupKey);
    // The same object writes a second time. Were the backup still pending, the key just removed
    // would come back.
    timers->perform(Action::start, id, clock.now());
    EXPECT_FALSE(defaults.data(MacLocalTimers::backupKey));

    // A list that loaded is never backed up.
    reload();
    create(u"Sermon"_s, 60);
    EXPECT_FALSE(defaults.data(MacLocalTimers::backupKey));
}

// A list whose entry in the settings file is damaged is not taken for no list: the first write
// backs up its text.
TEST_F(MacLocalTimersTest, AListDamagedInTheSettingsFileIsBackedUpBeforeTheFirstWrite)
{
    // Declared first, so the folder is deleted only after the store and the list that use it are
    // gone.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"Veltrane.conf"_s);
    // The settings file as a whole stays valid JSON; only the value under the list's key has the
    // wrong shape.
    const QByteArray damaged = R"({"jsn": [{"name": "Walk-in"}]})";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"" + MacLocalTimers::storageKey.toUtf8() + "\": " + damaged + "}");
    // Closing the file puts the text on disk before the store reads it.
    file.close();

    FileSettingsStore settings(path, clock);
    MacLocalTimers local(settings);
    ASSERT_TRUE(local.timers().isEmpty());
    ASSERT_TRUE(local.save(std::nullopt, u"Sermon"_s, 60));
    // The backup matches the entry byte for byte, spaces included, so it is the original text and
    // not JSON written anew.
    EXPECT_EQ(settings.data(MacLocalTimers::backupKey), damaged);
    EXPECT_EQ(local.timers().size(), 1);
}

TEST_F(MacLocalTimersTest, RemoveAndPersist)
{
    reload();
    const QString first = create(u"Walk-in"_s, 60);
    const QString second = create(u"Sermon"_s, 60);
    // The two saves above were counted as changes; from here on only removals and persist()
    // matter.
    changes = 0;

    const QByteArray before = *stored();
    // One extra digit makes the id unknown. The call must then neither write nor signal.
    EXPECT_FALSE(timers->remove(first + u"0"_s));
    EXPECT_EQ(*stored(), before);
    EXPECT_EQ(changes, 0);

    EXPECT_TRUE(timers->remove(first));
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(timers->timers().size(), 1);
    EXPECT_EQ(MacLocalTimers::countdownID(timers->timers().first()), second);
    EXPECT_EQ(json::parse(*stored()).toArray().size(), 1);

    // A list that cannot be encoded changes nothing.
    QList<MacLocalTimer> unencodable = timers->timers();
    // JSON has no form for NaN, so this list cannot be written.
    unencodable.first().pausedRemaining = std::numeric_limits<double>::quiet_NaN();
    const QByteArray kept = *stored();
    EXPECT_FALSE(timers->persist(unencodable));
    EXPECT_EQ(*stored(), kept);
    // The list in memory must stay as it was too, or it would differ from what is stored.
    EXPECT_FALSE(timers->timers().first().pausedRemaining);
    EXPECT_EQ(changes, 1);
}
