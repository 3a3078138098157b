/*
 * Compares SharingFeed, which keeps clocks and answers between requests, with encodedWhole, which
 * builds the same answer from nothing. The first test asks one feed at a series of moments about
 * many kinds of countdown; the second checks when an answer is reused and how often the store is
 * read. The store reaches the feed through a callback, while the built-in list is handed over with
 * each request.
 */
#include "tests/support/QtPrinters.h"

#include "model/WatchTimerSnapshot.h"
#include "network/records/SharingFeed.h"
#include "network/records/SharingHTTP.h"
#include "network/records/TimerBroadcast.h"
#include "tests/support/MakeReading.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;
using veltrane::testing::makeSnapshot;

namespace {

const Date start = Date::fromReferenceSeconds(700'000'000.25);
// Quotes and a non-ASCII letter bring the encoding of the host name into each comparison.
const QString hostName = u"Booth \"A\" \u00E9"_s;

// The answer as the feed was always built: every clock made and the whole feed encoded at once.
QByteArray encodedWhole(Date now, const QList<WatchTimerSnapshot> &snapshots, const SharingFeed::Selection &selected)
{
    TimerBroadcast feed;
    feed.hostName = hostName;
    for (const WatchTimerSnapshot &snapshot : snapshots) {
        // Counts the clocks already added, so a countdown that isn't selected or gives no clock
        // takes no place under the limit.
        if (feed.timers.size() >= SharingFeed::clockLimit)
            break;
        if (!selected(snapshot.id))
            continue;
        if (std::optional<TimerBroadcast::Clock> clock = TimerBroadcast::makeClock(snapshot, now))
            feed.timers.append(*clock);
    }
    // The HTTP head is compared along with the JSON, so Content-Length has to agree too.
    return makeSharingAnswer(SharingStatus::ok, "application/json", feed.encoded());
}

bool everyone(const QString &)
{
    return true;
}

WatchTimerSnapshot timer(const QString &id, double seconds, Date syncedAt)
{
    WatchTimerSnapshot snapshot = makeSnapshot(seconds, syncedAt, id);
    snapshot.name = u"Timer "_s + id;
    return snapshot;
}

// The feed lists the local countdowns before the store's, and the expected bytes join them in that
// order.
struct Split {
    QList<WatchTimerSnapshot> local;
    QList<WatchTimerSnapshot> store;
};

// A missing answer becomes "(none)", which can't equal bytes that begin with HTTP/1.1, so the
// comparison fails and shows it.
QByteArray answerOf(SharingFeed &feed, Date now, const Split &split, const SharingFeed::Selection &selected = everyone)
{
    return feed
        .answer(
            now, split.local, [&] { return split.store; }, selected)
        .value_or("(none)");
}

} // namespace

// Whatever the countdowns and the moment, the kept clocks give the bytes of the whole encode.
TEST(SharingFeedTests, AnswersTheBytesOfTheWholeEncodeForEveryKindOfClock)
{
    WatchTimerSnapshot quoted = timer(u"q"_s, 12.5, start - Duration(0.75));
    quoted.name = u"Say \"hi\"\\ \u00FC \U0001F600 </script>"_s;
    WatchTimerSnapshot noSeconds = timer(u"n"_s, 0, start - Duration(3));
    noSeconds.seconds.reset();
    // Negative zero must come out alike on both sides, and a third of a second has no exact binary
    // form.
    WatchTimerSnapshot extras = timer(u"x"_s, -0.0, start - Duration(1.0 / 3.0));
    extras.minimumSeconds = -0.0;
    extras.waitingForStart = true;
    extras.rate = 0.5;
    WatchTimerSnapshot resi = timer(u"r"_s, 31'536'000, start - Duration(86'400.5));
    resi.provider = u"resi"_s;
    WatchTimerSnapshot ahead = timer(u"a"_s, 5, start + Duration(1.5));
    // One second after the first moment this one is 1.5 seconds ahead, just as the one above was
    // at first. A countdown beyond the leeway therefore has to be tried again and can't be dropped
    // for good.
    WatchTimerSnapshot farAhead = timer(u"f"_s, 5, start + Duration(2.5));
    WatchTimerSnapshot disconnected = timer(u"d"_s, 5, start - Duration(2));
    disconnected.sourceConnected = false;
    WatchTimerSnapshot invalid = timer(u"i"_s, 5, start);
    invalid.freshness = 0;
    WatchTimerSnapshot unknownState = timer(u"u"_s, 5, start);
    unknownState.state = u"dancing"_s;
    WatchTimerSnapshot whole = timer(u"w"_s, 100'000, start - Duration(100'000));
    whole.freshness = 120;

    // Ages about a millisecond, where the writer's number form turns from fixed to exponent.
    QList<WatchTimerSnapshot> recent;
    // These ages hold only at the first moment: at the next, 0.001 seconds on, the smallest goes
    // from 0.00004 to about 0.00104.
    for (const double since : {0.00004, 0.0004, 0.00099, 0.001, 0.0012345, 0.05, 0.5, 0.999})
        recent.append(timer(QString::number(since), 5, start - Duration(since)));

    QList<WatchTimerSnapshot> many;
    for (int i = 0; i < 40; ++i)
        many.append(timer(QString::number(i), i * 1.5, start - Duration(i * 0.1)));

    struct Case {
        const char *name;
        Split split;
        SharingFeed::Selection selected = everyone;
    };
    // The selecting row has ids 0 to 4 in one list and 5 to 9 in the other, and keeps 3 and 8, one
    // from each.
    const QList<Case> cases {
        {"no countdowns", {}},
        {"texts that need escaping", {{quoted}, {}}},
        {"no seconds; -0 values, a minimum and waiting", {{}, {noSeconds, extras}}},
        {"a Resi clock older than a day", {{resi}, {}}},
        {"synced ahead of this clock, within and beyond the leeway", {{ahead}, {farAhead}}},
        {"disconnected, invalid and unknown ones", {{disconnected, invalid}, {unknownState, whole}}},
        {"synced under a second ago", {recent.mid(0, 4), recent.mid(4)}},
        {"more than 32, built-in first", {many.mid(0, 10), many.mid(10)}},
        {"only the selected ones", {many.mid(0, 5), many.mid(5, 5)},
            [](const QString &id) { return id.endsWith(u'3') || id.endsWith(u'8'); }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // One feed serves all moments of a row, so its later answers can rest on what it kept. A
        // new feed for each moment would leave the keeping untested.
        SharingFeed feed(hostName);
        // A seventh of a second comes after 7.25, so the answer must also be right when the clock
        // goes back.
        for (const Duration later : {Duration(0), Duration(0.001), Duration(1), Duration(7.25), Duration(1.0 / 7.0),
                 Duration(86'399.75), Duration(90'000)}) {
            const QList<WatchTimerSnapshot> all = test.split.local + test.split.store;
            EXPECT_EQ(answerOf(feed, start + later, test.split, test.selected),
                encodedWhole(start + later, all, test.selected))
                << "at +" << later.count() << " s";
        }
    }
}

// A request at the same moment gets the last answer's very bytes; a later one the new ages; a
// change of the store, of a built-in countdown or of the selection the new countdowns.
TEST(SharingFeedTests, KeepsTheAnswerWhileNothingInItChanges)
{
    Split split {{timer(u"local"_s, 30, start - Duration(1))}, {timer(u"hall"_s, 60, start - Duration(2))}};
    SharingFeed feed(hostName);
    int storeReads = 0;
    // Captures split by reference, so the edits made further down reach the next request.
    const auto answer = [&](Date now, const SharingFeed::Selection &selected = everyone) {
        return feed
            .answer(
                now, split.local,
                [&] {
                    ++storeReads;
                    return split.store;
                },
                selected)
            .value_or("(none)");
    };

    const QByteArray first = answer(start);
    EXPECT_EQ(first, encodedWhole(start, split.local + split.store, everyone));
    const QByteArray again = answer(start);
    // isSharedWith holds only for the same buffer, so this shows that the answer was handed out
    // again, not encoded anew to equal bytes.
    EXPECT_TRUE(again.isSharedWith(first));
    EXPECT_EQ(storeReads, 1);

    const QByteArray later = answer(start + Duration(1));
    EXPECT_EQ(later, encodedWhole(start + Duration(1), split.local + split.store, everyone));
    EXPECT_NE(later, first);
    EXPECT_TRUE(answer(start + Duration(1)).isSharedWith(later));

    // Kept until told: the store is read again only after forgetStore().
    split.store.first().seconds = 45;
    EXPECT_TRUE(answer(start + Duration(1)).isSharedWith(later));
    feed.forgetStore();
    // The moment is the same as before, so the difference can come only from forgetStore().
    const QByteArray changed = answer(start + Duration(1));
    EXPECT_EQ(storeReads, 2);
    EXPECT_EQ(changed, encodedWhole(start + Duration(1), split.local + split.store, everyone));
    EXPECT_NE(changed, later);

    // The built-in countdowns are read with every request.
    split.local.first().name = u"Renamed"_s;
    // Nothing is forgotten before this request or the next two, so the feed has to notice a new
    // name, a longer list and an empty one by itself.
    EXPECT_EQ(answer(start + Duration(1)), encodedWhole(start + Duration(1), split.local + split.store, everyone));
    split.local.append(timer(u"second"_s, 10, start));
    EXPECT_EQ(answer(start + Duration(1)), encodedWhole(start + Duration(1), split.local + split.store, everyone));
    split.local.clear();
    EXPECT_EQ(answer(start + Duration(1)), encodedWhole(start + Duration(1), split.store, everyone));

    const auto none = [](const QString &) { return false; };
    // Comes before the request with another selection, while the moment and the countdowns stay as
    // they were.
    feed.forgetAll();
    // With nothing selected there is still a full answer with an empty list, not a missing one.
    EXPECT_EQ(answer(start + Duration(1), none), encodedWhole(start + Duration(1), split.store, none));
}
