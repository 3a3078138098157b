/*
 * Covers the way from a raw byte stream to timer readings: splitCueTimerFrames cuts "$"-terminated
 * frames out of a buffer the caller keeps, and readCueTimerStatus turns one JSON status into
 * readings. The frame tests carry one buffer through successive calls, so what a call leaves
 * behind is checked as well as what it returns. The status tests mostly go through read(), which
 * serialises a QJsonObject, and call the reader directly where the exact bytes matter. Refusals
 * are compared as SharedTimerError cases, apart from truncated JSON, which surfaces as
 * json::DecodingError.
 */
#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/CueTimerFrames.h"
#include "readers/CueTimerStatus.h"
#include "tests/support/SharedTimerErrorOf.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <random>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

const QUuid sourceID = QUuid::createUuid();
// A fixed instant handed to the reader, so that sampledAt can be compared exactly instead of
// against a moving wall clock.
const Date now = Date::fromReferenceSeconds(800'000'000);

// QJsonObject keeps its keys sorted, so the bytes list them in Qt's key order, whatever order a
// test wrote them in.
QList<SharedTimerReading> read(const QJsonObject &status)
{
    return readCueTimerStatus(QJsonDocument(status).toJson(QJsonDocument::Compact), sourceID, now);
}

QStringList timerIDs(const QList<SharedTimerReading> &readings)
{
    QStringList ids;
    for (const SharedTimerReading &reading : readings)
        ids.append(reading.timerID);
    return ids;
}

// Each frame is two bytes of JSON plus its "$", so the count rule can be tested with little data:
// 128 frames take 384 bytes.
QByteArray shortFrames(int count)
{
    QByteArray bytes;
    for (int index = 0; index < count; ++index)
        bytes += "{}$";
    return bytes;
}

} // namespace

TEST(CueTimerFrames, RandomChunkingGivesTheSameFrames)
{
    // Holds the awkward shapes: runs of "$" that enclose empty frames, a "$" inside a JSON string,
    // a frame with a leading space and a tail with no "$". The splitter knows nothing of JSON
    // strings, so "a$b" is cut in two, and it keeps the leading space of the last full frame.
    const QByteArray stream = R"({"s":1}${"s":2}$$${"s":"3","name":"a$b"}$)"
                              R"({"h":"","m":"","s":-30}$$ {"s":4}$)"
                              "{\"unfinished\"";
    const QList<QByteArray> expected {
        R"({"s":1})", R"({"s":2})", R"({"s":"3","name":"a)", R"(b"})", R"({"h":"","m":"","s":-30})", R"( {"s":4})"};
    // The fixed seed repeats the same sequence of chunk lengths with a given standard library, so
    // a reported round number can be run again.
    std::mt19937 random(20261216);
    for (int round = 0; round < 200; ++round) {
        // Odd rounds use chunks of 1 to 4 bytes, which spread a frame over several calls. Even
        // rounds go up to 30 bytes, enough for several frames in one call: the first two take 16
        // bytes with their "$".
        std::uniform_int_distribution<qsizetype> size(1, round % 2 ? 4 : 30);
        QByteArray buffer;
        QList<QByteArray> frames;
        for (qsizetype offset = 0; offset < stream.size();) {
            // The drawn length is cut to what is left, because sliced() must not reach past the
            // end of the stream.
            const qsizetype length = std::min(size(random), stream.size() - offset);
            frames += splitCueTimerFrames(buffer, QByteArrayView(stream).sliced(offset, length));
            offset += length;
        }
        ASSERT_EQ(frames, expected) << "round " << round;
        // The tail without a "$" must still be there byte for byte, or the next chunk could not
        // complete it.
        EXPECT_EQ(buffer, QByteArray("{\"unfinished\""));
    }
}

TEST(CueTimerFrames, ChunkWithTwoAndAHalfFramesKeepsTheHalf)
{
    QByteArray buffer;
    EXPECT_EQ(splitCueTimerFrames(buffer, "one$two$thr"), (QList<QByteArray> {"one", "two"}));
    EXPECT_EQ(buffer, QByteArray("thr"));
    // The buffer grows from "thr" to "thre", still without a "$", so nothing comes out. Then "e$$"
    // completes "three", and its second "$" closes an empty frame, which is dropped.
    EXPECT_TRUE(splitCueTimerFrames(buffer, "e").isEmpty());
    EXPECT_EQ(splitCueTimerFrames(buffer, "e$$"), QList<QByteArray> {"three"});
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(CueTimerFrames, AtMost128FramesPerChunk)
{
    QByteArray buffer;
    EXPECT_EQ(splitCueTimerFrames(buffer, shortFrames(128)).size(), 128);
    // The count is per chunk: the next chunk may again give 128.
    EXPECT_EQ(splitCueTimerFrames(buffer, shortFrames(128) + "{"), QList<QByteArray>(128, "{}"));
    // This open "{" is completed by the "}$" of the next call. That makes one frame, and 127 more
    // give exactly 128, although the chunk holds 130 "$".
    EXPECT_EQ(buffer, QByteArray("{"));
    // Empty frames do not count.
    EXPECT_EQ(splitCueTimerFrames(buffer, "}$$$" + shortFrames(127)).size(), 128);

    // A frame begun in an earlier chunk counts where it is completed: the carried "{" plus 128
    // short frames make 129, one too many.
    buffer = "{";
    EXPECT_EQ(
        sharedTimerErrorOf([&] { splitCueTimerFrames(buffer, "}$" + shortFrames(128)); }), SharedTimerError::response);
    EXPECT_EQ(buffer, QByteArray("{")) << "a refused chunk leaves the buffer as it was";
}

TEST(CueTimerFrames, BufferBoundIsTestedBeforeTheScan)
{
    QByteArray buffer;
    // The bound is inclusive: a buffer filled to exactly cueTimerBufferLimit is accepted.
    EXPECT_TRUE(splitCueTimerFrames(buffer, QByteArray(cueTimerBufferLimit, 'x')).isEmpty());
    EXPECT_EQ(buffer.size(), cueTimerBufferLimit);
    // This "$" would complete the frame and empty the buffer, yet buffer and chunk together are
    // one byte over the limit, so the call is refused and the buffer stays full.
    EXPECT_EQ(sharedTimerErrorOf([&] { splitCueTimerFrames(buffer, "$"); }), SharedTimerError::response);
    EXPECT_EQ(buffer.size(), cueTimerBufferLimit);

    // With one byte less the sum is exactly the limit and the scan runs. The frame is one byte
    // shorter than that sum, since its "$" is not part of it.
    buffer = QByteArray(cueTimerBufferLimit - 1, 'x');
    const QList<QByteArray> frames = splitCueTimerFrames(buffer, "$");
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].size(), cueTimerBufferLimit - 1);
    EXPECT_TRUE(buffer.isEmpty());

    // The leading "$" would release the 990'000 bytes and leave only 19'999 waiting. The chunk is
    // refused all the same, because the 1'010'000 bytes are measured together before any frame is
    // taken out.
    buffer = QByteArray(990'000, 'x');
    QByteArray chunk(20'000, 'y');
    chunk[0] = '$';
    EXPECT_EQ(sharedTimerErrorOf([&] { splitCueTimerFrames(buffer, chunk); }), SharedTimerError::response);
    EXPECT_EQ(buffer, QByteArray(990'000, 'x'));

    // A chunk can be too large by itself, even with an empty buffer and with nothing in it but
    // empty frames.
    buffer.clear();
    EXPECT_EQ(sharedTimerErrorOf([&] { splitCueTimerFrames(buffer, QByteArray(cueTimerBufferLimit + 1, '$')); }),
        SharedTimerError::response);
}

// Seconds are h * 3600 + m * 60 + s, so 1, 2 and 3 give 3723. A total below zero reads as
// overtime, one at or above zero as unknown, and a boolean true in Pause overrides both with
// paused.
TEST(CueTimerStatus, ActiveTimerFromHoursMinutesSeconds)
{
    struct Case {
        const char *name;
        QJsonObject status;
        double seconds;
        SharedTimerState state;
        double rate;
    };
    // Hours and minutes may be empty texts and then count as 0. Speed is a percentage, as number
    // or text: 50 gives rate 0.5 and "200" gives 2. A speed of the wrong type falls back to rate 1
    // and does not cost the reading.
    const Case cases[] = {
        {"empty hours and minutes", {{u"h"_s, u""_s}, {u"m"_s, u""_s}, {u"s"_s, -30}}, -30, SharedTimerState::overtime,
            1},
        {"numbers", {{u"h"_s, 1}, {u"m"_s, 2}, {u"s"_s, 3}}, 3723, SharedTimerState::unknown, 1},
        {"texts", {{u"h"_s, u"1"_s}, {u"m"_s, u"2"_s}, {u"s"_s, u"3.5"_s}}, 3723.5, SharedTimerState::unknown, 1},
        {"paused below zero", {{u"h"_s, 0}, {u"m"_s, -1}, {u"s"_s, 0}, {u"Pause"_s, true}}, -60,
            SharedTimerState::paused, 1},
        {"Pause as text does not count", {{u"h"_s, 0}, {u"m"_s, -1}, {u"s"_s, 0}, {u"Pause"_s, u"true"_s}}, -60,
            SharedTimerState::overtime, 1},
        {"half speed", {{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 5}, {u"speed"_s, 50}}, 5, SharedTimerState::unknown, 0.5},
        {"speed as text", {{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 5}, {u"speed"_s, u"200"_s}}, 5, SharedTimerState::unknown,
            2},
        {"unreadable speed", {{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 5}, {u"speed"_s, true}}, 5, SharedTimerState::unknown,
            1},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const auto readings = read(test.status);
        // Stops here on an empty list, since the lines below index the first reading.
        ASSERT_EQ(readings.size(), 1);
        EXPECT_EQ(readings[0].timerID, u"active"_s);
        EXPECT_EQ(readings[0].seconds, test.seconds);
        EXPECT_EQ(readings[0].state, test.state);
        EXPECT_EQ(readings[0].rate, test.rate);
    }
}

TEST(CueTimerStatus, ActiveReadingFields)
{
    auto readings = read({{u"h"_s, 0}, {u"m"_s, 1}, {u"s"_s, 0}, {u"name"_s, u"Walk-in"_s}, {u"Clock"_s, true}});
    ASSERT_EQ(readings.size(), 1);
    // Refers into `readings`, so it must not be used once the loop below assigns a new list.
    const SharedTimerReading &active = readings[0];
    EXPECT_EQ(active.sourceID, sourceID);
    EXPECT_EQ(active.sampledAt, now);
    EXPECT_EQ(active.title, u"Walk-in"_s);
    EXPECT_EQ(active.metric, SharedTimerMetric::unknown);
    EXPECT_FALSE(active.extrapolate);
    EXPECT_TRUE(active.available);
    EXPECT_EQ(active.capabilities,
        (std::set {SharedTimerAction::pause, SharedTimerAction::reset, SharedTimerAction::adjust}));
    EXPECT_EQ(active.details, std::nullopt);

    // Three ways to have no usable name: empty text, a number and, marked by Undefined, no name
    // key at all. Each gives the default title.
    for (const QJsonValue &name : {QJsonValue(u""_s), QJsonValue(5), QJsonValue(QJsonValue::Undefined)}) {
        // Clock as the text "true" does not count; only the boolean above turns the metric from
        // remaining to unknown.
        QJsonObject status {{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1}, {u"Clock"_s, u"true"_s}};
        if (!name.isUndefined())
            status.insert(u"name"_s, name);
        readings = read(status);
        ASSERT_EQ(readings.size(), 1);
        EXPECT_EQ(readings[0].title, u"Active timer"_s);
        EXPECT_EQ(readings[0].metric, SharedTimerMetric::remaining);
    }

    // An over-long name is cut, not a reason to drop the running timer.
    readings = read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 9}, {u"name"_s, QString(300, u'x')}});
    ASSERT_EQ(readings.size(), 1);
    EXPECT_EQ(readings[0].title, QString(256, u'x'));
}

TEST(CueTimerStatus, MalformedStatusFails)
{
    // Seconds are stricter than hours and minutes: an empty text is refused for s but allowed for
    // the other two. All three keys must be present, and null, a boolean or text with a leading
    // space is no number.
    const QJsonObject refused[] = {
        {{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, u""_s}},
        {{u"m"_s, 0}, {u"s"_s, 1}},
        {{u"h"_s, 0}, {u"s"_s, 1}},
        {{u"h"_s, 0}, {u"m"_s, 0}},
        {{u"h"_s, u" 1"_s}, {u"m"_s, 0}, {u"s"_s, 1}},
        {{u"h"_s, 0}, {u"m"_s, QJsonValue::Null}, {u"s"_s, 1}},
        {{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, false}},
    };
    for (const QJsonObject &status : refused) {
        SCOPED_TRACE(QJsonDocument(status).toJson().toStdString());
        EXPECT_EQ(sharedTimerErrorOf([&] { read(status); }), SharedTimerError::response);
    }
    // Valid JSON of the wrong shape is a response error, unlike the broken JSON at the end of this
    // test.
    EXPECT_EQ(sharedTimerErrorOf([] { readCueTimerStatus("[1]", sourceID, now); }), SharedTimerError::response);
    QByteArray large = R"({"h":0,"m":0,"s":1})";
    // Trailing spaces are legal JSON whitespace, so the padded status still parses at exactly the
    // limit. One more space would parse as well, which leaves size as the sole ground for refusing
    // it.
    large.append(QByteArray(cueTimerBufferLimit - large.size(), ' '));
    EXPECT_EQ(readCueTimerStatus(large, sourceID, now).size(), 1);
    EXPECT_EQ(sharedTimerErrorOf([&] { readCueTimerStatus(large + ' ', sourceID, now); }), SharedTimerError::response);
    EXPECT_THROW(readCueTimerStatus(R"({"h":0,)", sourceID, now), json::DecodingError);
}

TEST(CueTimerStatus, InvalidActiveReadingIsDroppedListKept)
{
    // Speed 1500 would mean rate 15, which makes the active reading invalid. It is left out
    // without an error, and the list timers of the same status still come through.
    const auto readings = read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1}, {u"speed"_s, 1500},
        {u"timers"_s, QJsonObject {{u"k"_s, QJsonObject {}}}}});
    EXPECT_EQ(timerIDs(readings), QStringList {u"active-list/k"_s});
}

TEST(CueTimerStatus, ListTimers)
{
    // Only a duration given as clock text is read: "1:30" gives 90 seconds, while "soon" and the
    // number 90 give none but keep their timer. Without a name the key becomes the title. Keys
    // that are empty or contain "#" or "$" are skipped.
    const QJsonObject timers {
        {u"b"_s, QJsonObject {{u"name"_s, u"Band"_s}, {u"duration"_s, u"1:30"_s}}},
        {u"a"_s, QJsonObject {{u"duration"_s, u"soon"_s}}},
        {u"c"_s, QJsonObject {{u"name"_s, QString(300, u'n')}, {u"duration"_s, 90}}},
        {u"skip#"_s, QJsonObject {}},
        {u"skip$"_s, QJsonObject {}},
        {u""_s, QJsonObject {}},
    };
    auto readings = read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1}, {u"listGUID"_s, u"L1"_s}, {u"timers"_s, timers}});
    // List readings follow the active one in key order, with ids made of the list id, a slash and
    // the key.
    ASSERT_EQ(timerIDs(readings), (QStringList {u"active"_s, u"L1/a"_s, u"L1/b"_s, u"L1/c"_s}));
    EXPECT_EQ(readings[1].title, u"a"_s);
    EXPECT_EQ(readings[1].seconds, std::nullopt);
    EXPECT_EQ(readings[2].title, u"Band"_s);
    EXPECT_EQ(readings[2].seconds, 90.0);
    EXPECT_EQ(readings[3].title, QString(256, u'n'));
    EXPECT_EQ(readings[3].seconds, std::nullopt);
    for (const SharedTimerReading &reading : readings.sliced(1)) {
        EXPECT_EQ(reading.metric, SharedTimerMetric::duration);
        EXPECT_EQ(reading.state, SharedTimerState::unknown);
        EXPECT_EQ(reading.capabilities, std::set {SharedTimerAction::start});
        EXPECT_EQ(reading.rate, 1.0);
        EXPECT_EQ(reading.sampledAt, now);
    }

    // A listGUID that is not text is ignored, and the ids fall back to the "active-list" prefix.
    readings = read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1}, {u"listGUID"_s, 7}, {u"timers"_s, timers}});
    EXPECT_EQ(readings[1].timerID, u"active-list/a"_s);

    // One value that is not an object drops the whole list; so does a list that is not an object.
    QJsonObject mixed = timers;
    // The other entries are still valid, so the size of 1 shows that the whole list goes and the
    // active timer stays.
    mixed.insert(u"z"_s, u"not a timer"_s);
    EXPECT_EQ(read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1}, {u"timers"_s, mixed}}).size(), 1);
    EXPECT_EQ(read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1}, {u"timers"_s, QJsonArray {}}}).size(), 1);

    // A timer id beyond 200 characters drops only that reading.
    readings = read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1}, {u"listGUID"_s, QString(195, u'g')},
        {u"timers"_s, QJsonObject {{u"abcd"_s, QJsonObject {}}, {u"abcde"_s, QJsonObject {}}}}});
    // 195 characters plus the slash plus "abcd" make exactly 200 and pass; "abcde" makes 201.
    EXPECT_EQ(timerIDs(readings), (QStringList {u"active"_s, QString(195, u'g') + u"/abcd"_s}));
}

TEST(CueTimerStatus, KeepsFirst128KeysInCodePointOrder)
{
    // 200 plain keys plus, for every tenth, a twin with "#" that sorts right after it: the "#"
    // keys inside the first 128 places are skipped after the cut, not replaced by later keys.
    QJsonObject timers;
    for (int index = 0; index < 200; ++index) {
        // Padding to three digits makes text order equal number order: "k007" sorts before "k010".
        const QString key = u"k%1"_s.arg(index, 3, 10, QChar(u'0'));
        timers.insert(key, QJsonObject {});
        if (index % 10 == 3)
            timers.insert(key + u'#', QJsonObject {});
    }
    // ASCII keys: Qt's key order is the code point order here.
    const QStringList sorted = timers.keys();
    QStringList expected;
    // Each ten plain keys bring one twin, so the first 128 places hold k000 to k115, which is 116
    // keys, and the 12 twins from k003# to k113#.
    for (qsizetype position = 0; position < 128; ++position) {
        if (!sorted[position].contains(u'#'))
            expected.append(u"active-list/"_s + sorted[position]);
    }
    const auto readings = read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1}, {u"timers"_s, timers}});
    EXPECT_EQ(timerIDs(readings).sliced(1), expected);
    // Guards the test itself: were no "#" key inside the cut, skipping before it and skipping
    // after it would look the same.
    EXPECT_LT(expected.size(), 128);

    // Code point order, not UTF-16 order: U+E000 comes before an astral character.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    // In UTF-16 the astral character starts with the surrogate 0xD83D, which is below 0xE000, so
    // comparing code units would put it first. By code point 0xE000 is below 0x1F600.
    const QString privateUse = QString(QChar(0xE000));
    const auto ordered = read({{u"h"_s, 0}, {u"m"_s, 0}, {u"s"_s, 1},
        {u"timers"_s, QJsonObject {{astral, QJsonObject {}}, {privateUse, QJsonObject {}}}}});
    EXPECT_EQ(timerIDs(ordered).sliced(1), (QStringList {u"active-list/"_s + privateUse, u"active-list/"_s + astral}));
}
