/*
 * Checks that library text written through a ReadingTextCache is byte for byte the text written
 * without one. The tests change a SavedTimers in memory, take a Lease on the cache and pass the
 * lease's pointer to toJSONText together with pointers to the readings. The cache outlives the
 * single texts, so whatever one text leaves in it meets the next. A lease lives for one text and
 * has to end before another can get the cache.
 */
#include "tests/support/QtPrinters.h"

#include "model/ReadingTextCache.h"
#include "model/SavedTimers.h"
#include "platform/Json.h"
#include "tests/support/MakeReading.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;
using veltrane::testing::makeReading;

namespace {

const QUuid hall(0xE621E1F8, 0xC36C, 0x495A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F);
const QUuid booth(0x1B4E28BA, 0x2FA1, 0x11D2, 0x88, 0x3F, 0x00, 0x16, 0xD3, 0xCC, 0x42, 0x7E);
const Date sampled = Date::fromReferenceSeconds(700'000'000.5);

// The pointers aim into the list's own storage, so they hold only until the list is changed.
// Callers build them anew after each change.
std::vector<const SharedTimerReading *> pointersTo(const QList<SharedTimerReading> &readings)
{
    std::vector<const SharedTimerReading *> pointers;
    for (const SharedTimerReading &reading : readings)
        pointers.push_back(&reading);
    return pointers;
}

// The middle reading sets the optional fields, with quotes and a non-ASCII letter in its details.
// The outer two share the source hall and differ in timer id, so the source alone does not tell
// them apart.
QList<SharedTimerReading> threeReadings()
{
    SharedTimerReading full = makeReading(booth, u"b"_s, 12.25, sampled);
    full.details = u"Say \"hi\" \u00E9"_s;
    full.targetID = u"t"_s;
    full.minimumSeconds = -5;
    full.waitingForStart = true;
    full.broadcastFreshness = 20;
    full.broadcastResiPreview = false;
    full.noUpcomingCue = true;
    full.capabilities = {SharedTimerAction::start, SharedTimerAction::reset};
    return {makeReading(hall, u"a"_s, 60, sampled), full, makeReading(hall, u"c"_s, 0.5, sampled)};
}

} // namespace

// Saved again and again through one cache, the library's text is at every step the text of the
// full encode: readings unchanged, changed (to the bit: -0 after 0 and back), removed, added and
// reordered.
TEST(ReadingTextCacheTests, TheLibraryTextIsTheFullEncodeWhateverChanged)
{
    using Change = std::function<void(QList<SharedTimerReading> &)>;
    struct Step {
        const char *name;
        Change change;
    };
    // Steps build on each other, since each change gets the list the previous one left. The
    // reorder turns a, b, c into c, b, a, and the removal then takes b. It comes back from
    // threeReadings(), so with its details and a minimum of -5 again, not with the -0 and the new
    // title it had when removed.
    const QList<Step> steps {
        {"the first text", [](QList<SharedTimerReading> &) {}},
        {"nothing changed", [](QList<SharedTimerReading> &) {}},
        {"one reading's seconds", [](QList<SharedTimerReading> &r) { r[0].seconds = 59; }},
        {"seconds 0", [](QList<SharedTimerReading> &r) { r[0].seconds = 0.0; }},
        {"seconds -0", [](QList<SharedTimerReading> &r) { r[0].seconds = -0.0; }},
        {"seconds 0 again", [](QList<SharedTimerReading> &r) { r[0].seconds = 0.0; }},
        {"a minimum of -0, then a rate of -0",
            [](QList<SharedTimerReading> &r) {
                r[1].minimumSeconds = -0.0;
                r[2].rate = -0.0;
            }},
        {"the sample time", [](QList<SharedTimerReading> &r) { r[2].sampledAt = sampled + Duration(1); }},
        {"a title and a capability",
            [](QList<SharedTimerReading> &r) {
                r[1].title = u"New \u2019title\u2019"_s;
                r[1].capabilities.insert(SharedTimerAction::stop);
            }},
        {"an optional field dropped", [](QList<SharedTimerReading> &r) { r[1].details.reset(); }},
        {"reordered", [](QList<SharedTimerReading> &r) { std::swap(r[0], r[2]); }},
        {"one removed", [](QList<SharedTimerReading> &r) { r.removeAt(1); }},
        {"the removed one back as it was", [](QList<SharedTimerReading> &r) { r.insert(1, threeReadings()[1]); }},
        {"the same timer id of another source",
            [](QList<SharedTimerReading> &r) { r.append(makeReading(booth, u"a"_s, 60, sampled)); }},
        {"two readings of one countdown",
            [](QList<SharedTimerReading> &r) {
                // After the reorder r[0] is reading c, so the twin has the same source and timer
                // id but 1 second where c has 0.5. Text kept by identity alone would give one of
                // them the other's seconds.
                SharedTimerReading twin = r[0];
                twin.seconds = 1;
                r.append(twin);
            }},
        {"all removed", [](QList<SharedTimerReading> &r) { r.clear(); }},
        {"all back", [](QList<SharedTimerReading> &r) { r = threeReadings(); }},
    };

    // One cache serves all steps. Because 0.0 == -0.0 holds in C++, a cache that compared seconds
    // by value would take the steps between 0 and -0 for no change.
    ReadingTextCache cache;
    SavedTimers library;
    library.readings = threeReadings();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(library.readings);
        const std::vector<const SharedTimerReading *> readings = pointersTo(library.readings);
        // The reference is made without the cache and checked against the QJsonObject path first,
        // so a mismatch further down points to the cache.
        const QByteArray full = library.toJSONText(readings);
        ASSERT_EQ(full, json::write(library.toJSON()));
        const ReadingTextCache::Lease lease(cache);
        // A text written without the cache would equal the reference too, so a null lease would
        // let the comparison pass with the cache untested.
        ASSERT_NE(lease.get(), nullptr);
        EXPECT_EQ(library.toJSONText(readings, nullptr, lease.get()), full);
    }
}

// A reading that cannot be encoded fails the text as before, and the next text is whole again.
TEST(ReadingTextCacheTests, AFailedTextLeavesTheNextOneWhole)
{
    ReadingTextCache cache;
    SavedTimers library;
    library.readings = threeReadings();
    // The lease is local to the lambda, so it also ends when toJSONText throws, and the next call
    // asks for the cache anew.
    const auto encode = [&] {
        const ReadingTextCache::Lease lease(cache);
        return library.toJSONText(pointersTo(library.readings), nullptr, lease.get());
    };
    encode();
    library.readings[0].seconds = 61;
    // The text now fails while another reading has changed too. The next text must show 61 for the
    // first reading and 1 for the last.
    library.readings[2].seconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(encode(), json::EncodingError);
    library.readings[2].seconds = 1;
    EXPECT_EQ(encode(), library.toJSONText(pointersTo(library.readings)));
}

// One text at a time: a second lease while the first is held goes without the cache.
TEST(ReadingTextCacheTests, ALeaseIsHeldByOneTextAtATime)
{
    ReadingTextCache cache;
    {
        const ReadingTextCache::Lease first(cache);
        EXPECT_EQ(first.get(), &cache);
        const ReadingTextCache::Lease second(cache);
        EXPECT_EQ(second.get(), nullptr);
    }
    // Both earlier leases ended with the block, so the cache can be had again.
    const ReadingTextCache::Lease again(cache);
    EXPECT_EQ(again.get(), &cache);
}
