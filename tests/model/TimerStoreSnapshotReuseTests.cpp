#include "tests/support/RunCoroutine.h"
#include "tests/support/TimerStoreFixture.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

// After a change the list is made from the last one, taking over the snapshots of readings that
// did not change. Whatever the change, and however a batch reorders the library (it puts its
// source's readings last), the list must be what a build from nothing gives.
class TimerStoreSnapshotReuse : public TimerStoreFixture {
protected:
    const SharedTimerSource hall = proPresenter();
    const SharedTimerSource booth = proPresenter(u"192.168.77.6"_s);
    const SharedTimerSource foyer = proPresenter(u"192.168.77.7"_s);
    QList<SharedTimerReading> hallReadings;
    QList<SharedTimerReading> boothReadings;
    // One of its timer ids is the hall's too.
    QList<SharedTimerReading> foyerReadings;

    void SetUp() override
    {
        for (const QString &timer : {u"a1"_s, u"a2"_s, u"a3"_s})
            hallReadings.append(withControls(reading(hall, timer, 60 + hallReadings.size())));
        for (const QString &timer : {u"b1"_s, u"b2"_s})
            boothReadings.append(withControls(reading(booth, timer, 30 + boothReadings.size())));
        for (const QString &timer : {u"c1"_s, u"a1"_s})
            foyerReadings.append(withControls(reading(foyer, timer, 90 + foyerReadings.size())));
        SavedTimers library;
        library.sources = {hall, booth, foyer};
        // One countdown ordered after the rest: the list is not in id order alone.
        WatchTimerPreference last;
        last.order = 3;
        library.preferences.insert(hallReadings.at(0).id(), last);
        seedLibrary(library);
        makeStore();
        store->setActive(true);
        monitors.last()->push(NetworkPathStatus::satisfied);
        drainEvents();
        current(hall)->deliver(hallReadings);
        current(booth)->deliver(boothReadings);
        current(foyer)->deliver(foyerReadings);
    }

    static SharedTimerReading withControls(SharedTimerReading r)
    {
        r.capabilities = {SharedTimerAction::start, SharedTimerAction::stop, SharedTimerAction::reset};
        return r;
    }

    // What a build from nothing gives: each countdown's own snapshot, in the preferences' order,
    // then in the order of the ids' canonical forms, equal ones in library order.
    QList<WatchTimerSnapshot> freshList() const
    {
        QList<WatchTimerSnapshot> list;
        for (const SharedTimerReading &r : store->saved().readings) {
            if (std::optional<WatchTimerSnapshot> snapshot = store->snapshot(r.id()))
                list.append(*snapshot);
        }
        std::stable_sort(list.begin(), list.end(), [](const WatchTimerSnapshot &a, const WatchTimerSnapshot &b) {
            if (a.preference.order != b.preference.order)
                return a.preference.order < b.preference.order;
            return a.id.normalized(QString::NormalizationForm_C) < b.id.normalized(QString::NormalizationForm_C);
        });
        return list;
    }

    WatchTimerSnapshot listed(const SharedTimerReading &r) const
    {
        for (const WatchTimerSnapshot &snapshot : store->snapshots()) {
            if (snapshot.id == r.id())
                return snapshot;
        }
        ADD_FAILURE() << "not listed: " << r.id().toStdString();
        return {};
    }
};

TEST_F(TimerStoreSnapshotReuse, EveryChangeShowsInTheNextListAsAFreshBuildWouldShowIt)
{
    const auto deliverHall = [&] { current(hall)->deliver(hallReadings); };
    const auto deliverBooth = [&] { current(booth)->deliver(boothReadings); };
    const auto deliverFoyer = [&] { current(foyer)->deliver(foyerReadings); };
    const auto timer = [](QList<SharedTimerReading> &readings, const QString &timerID) -> SharedTimerReading & {
        return *std::find_if(
            readings.begin(), readings.end(), [&](const SharedTimerReading &r) { return r.timerID == timerID; });
    };
    struct Step {
        const char *name;
        std::function<void()> make;
        // What == cannot tell apart, checked on its own.
        std::function<bool()> alsoShows = [] { return true; };
    };
    const Step steps[] = {
        {"one countdown's value",
            [&] {
                hallReadings[1].seconds = 12;
                deliverHall();
            }},
        {"the other source's batch, which moves its readings last",
            [&] {
                boothReadings[0].seconds = 7;
                current(booth)->deliver(boothReadings);
            }},
        {"a title, which renames the countdown and renews its token",
            [&] {
                hallReadings[2].title = u"Walk-in"_s;
                deliverHall();
            }},
        {"a state, which renews the token",
            [&] {
                hallReadings[1].state = SharedTimerState::paused;
                deliverHall();
            }},
        {"a token renewed by another query",
            [&] {
                SharedTimerReading stopped = hallReadings[0];
                stopped.state = SharedTimerState::stopped;
                store->makeSnapshot(stopped, hall);
            }},
        {"a value that turns from 0 to -0",
            [&] {
                hallReadings[2].seconds = 0.0;
                deliverHall();
                store->snapshots();
                hallReadings[2].seconds = -0.0;
                deliverHall();
            },
            [&] { return std::signbit(listed(hallReadings[2]).seconds.value_or(0)); }},
        // The index is made twice before the next list: the list's readings are two back.
        {"two batches between lists",
            [&] {
                hallReadings[0].seconds = 3;
                deliverHall();
                store->snapshot(hallReadings[0].id());
                boothReadings[1].seconds = 4;
                current(booth)->deliver(boothReadings);
            }},
        {"a failed connection", [&] { current(booth)->fail(SharedTimerError(SharedTimerError::connection)); }},
        {"a renamed source",
            [&] {
                TimerStore::SourceForm form
                    = sourceForm(SharedTimerProvider::proPresenter, hall.endpoint.absoluteString(), u"Hall"_s);
                form.id = hall.id;
                store->saveSourceWithoutKey(form);
            },
            [&] { return listed(hallReadings[1]).source == u"Hall"_s; }},
        {"a timer that vanished",
            [&] {
                hallReadings.removeAt(1);
                deliverHall();
            }},
        {"a new timer",
            [&] {
                hallReadings.append(withControls(reading(hall, u"a4"_s, 5)));
                deliverHall();
            }},
        {"timers that swap places in a batch",
            [&] {
                std::reverse(hallReadings.begin(), hallReadings.end());
                deliverHall();
            }},
        {"a removed countdown", [&] { ASSERT_TRUE(store->removeTimer(hallReadings.last().id())); }},
        {"restored countdowns", [&] { store->restoreRemovedTimers(hall.id); }},
        // Both are "é": the library's order decides between them.
        {"ids of one canonical form that swap places",
            [&] {
                hallReadings.append(reading(hall, u"\u00E9"_s));
                hallReadings.append(reading(hall, u"e\u0301"_s));
                deliverHall();
                store->snapshots();
                std::swap(hallReadings[hallReadings.size() - 1], hallReadings[hallReadings.size() - 2]);
                deliverHall();
            }},
        {"a batch equal to the last one", [&] { deliverHall(); }},
        {"a timer id the hall and the foyer share, changed on each side",
            [&] {
                timer(hallReadings, u"a1"_s).seconds = 21;
                deliverHall();
                store->snapshots();
                timer(foyerReadings, u"a1"_s).seconds = 22;
                deliverFoyer();
            }},
        {"a batch that drops one timer and adds another",
            [&] {
                hallReadings.removeFirst();
                hallReadings.append(withControls(reading(hall, u"a5"_s, 9)));
                deliverHall();
            }},
        // The sources after it move up.
        {"a batch of the source between the others",
            [&] {
                deliverHall();
                deliverBooth();
                deliverFoyer();
                store->snapshots();
                boothReadings[1].seconds = 8;
                deliverBooth();
            }},
        // Both are made again from the list of the one before: the hall's change must show.
        {"two batches before the index is made again",
            [&] {
                deliverHall();
                store->snapshots();
                timer(hallReadings, u"a3"_s).seconds = 2;
                deliverHall();
                foyerReadings[0].seconds = 5;
                deliverFoyer();
            }},
        {"three batches, the first source's twice",
            [&] {
                timer(hallReadings, u"a3"_s).seconds = 3;
                deliverHall();
                deliverBooth();
                timer(hallReadings, u"a3"_s).seconds = 4;
                deliverHall();
            }},
        // Last: the booth and then the foyer are gone for good.
        {"a batch, a source removed and a batch before the next list",
            [&] {
                store->snapshots();
                timer(hallReadings, u"a3"_s).seconds = 6;
                deliverHall();
                ASSERT_TRUE(runCoroutine(store->removeSource(booth.id)));
                foyerReadings[0].seconds = 7;
                deliverFoyer();
            }},
        {"a batch, then a source removed before the next list",
            [&] {
                store->snapshots();
                timer(hallReadings, u"a3"_s).seconds = 8;
                deliverHall();
                ASSERT_TRUE(runCoroutine(store->removeSource(foyer.id)));
            }},
    };
    ASSERT_EQ(store->snapshots(), freshList());
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.make();
        const QList<WatchTimerSnapshot> list = store->snapshots();
        EXPECT_EQ(list, freshList());
        EXPECT_TRUE(step.alsoShows());
    }
}

// Two readings of one timer in a batch, with different controls, take turns renewing the one token
// of their id: a fresh build gives each a new token, and so must a list made from the last one.
TEST_F(TimerStoreSnapshotReuse, ReadingsOfOneIdThatRenewEachOthersTokenAreNotTakenOver)
{
    SharedTimerReading paused = hallReadings[1];
    paused.state = SharedTimerState::paused;
    hallReadings.append(paused);
    current(hall)->deliver(hallReadings);
    const auto tokensOf = [&](const QString &id) {
        QList<std::optional<QUuid>> tokens;
        for (const WatchTimerSnapshot &snapshot : store->snapshots()) {
            if (snapshot.id == id)
                tokens.append(snapshot.controlToken);
        }
        return tokens;
    };
    const QList<std::optional<QUuid>> before = tokensOf(paused.id());
    ASSERT_EQ(before.size(), 2);

    boothReadings[0].seconds = 1;
    current(booth)->deliver(boothReadings);
    const QList<std::optional<QUuid>> after = tokensOf(paused.id());
    ASSERT_EQ(after.size(), 2);
    EXPECT_NE(after.at(0), before.at(0));
    EXPECT_NE(after.at(1), before.at(1));
}

// The list a view still holds is never changed under it by the next one.
TEST_F(TimerStoreSnapshotReuse, AListHandedOutStaysAsItWas)
{
    const QList<WatchTimerSnapshot> held = store->snapshots();
    const QList<WatchTimerSnapshot> copy(held.cbegin(), held.cend());
    hallReadings[1].seconds = 1;
    current(hall)->deliver(hallReadings);
    EXPECT_EQ(listed(hallReadings[1]).seconds, 1);
    EXPECT_EQ(held, copy);
}

} // namespace
} // namespace veltrane::testing
