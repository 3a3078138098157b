/*
 * Pins down how a SavedTimers library becomes JSON and is read back, which libraries count as
 * valid, and that the direct text writer matches the QJsonObject path. Many tests start from
 * sampleLibrary(), which is valid, and change it, so that a failure points to the change. Decoding
 * and validity are separate steps: fromJSON throws on a wrong shape but lets values beyond the
 * limits through, and isValid judges those afterwards. The text tests go through expectTextLikeQt,
 * which encodes one library both ways and compares the bytes.
 */
#include "model/SavedTimers.h"
#include "model/SourceAddressRules.h"
#include "platform/Json.h"
#include "platform/UUIDText.h"

#include "tests/support/MakeReading.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>
#include <limits>
#include <vector>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;
using veltrane::testing::makeReading;

namespace {

// Only the last byte varies, so ids are distinct for n from 0 to 255 and repeat after that: 257
// gives the id of 1.
QUuid sourceUUID(uint n)
{
    return QUuid(0xE621E1F8, 0xC36C, 0x495A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, uchar(n));
}

SharedTimerSource ontimeSource(uint n)
{
    SharedTimerSource source;
    source.id = sourceUUID(n);
    source.provider = SharedTimerProvider::ontime;
    // The last part of the address stays within 1 to 250, so n = 32 gives 33. Numbers below 250
    // get distinct endpoints.
    source.endpoint = validateSourceEndpoint(u"192.168.77.%1"_s.arg(n % 250 + 1), source.provider);
    source.name = u"Hall %1"_s.arg(n);
    return source;
}

// The timer id is n in decimal, the same form countdownID uses after the colon. So
// readingOf(ontimeSource(1), 1) is the countdown that countdownID(1, 1) names.
SharedTimerReading readingOf(const SharedTimerSource &source, int n)
{
    SharedTimerReading reading
        = makeReading(source.id, QString::number(n), 300, Date::fromReferenceSeconds(722'000'000));
    reading.title = u"Walk-in"_s;
    reading.extrapolate = true;
    return reading;
}

QString countdownID(uint source, int timer)
{
    return uuidText(sourceUUID(source)) + u':' + QString::number(timer);
}

// The ids are distinct, numbered 0 to count - 1 under source 1. A test of a count limit can
// therefore fail on the count only, not on a duplicate, and a set built from them keeps its full
// size.
QStringList identities(qsizetype count)
{
    QStringList ids;
    for (qsizetype i = 0; i < count; ++i)
        ids.append(countdownID(1, int(i)));
    return ids;
}

// A small library that uses every field.
SavedTimers sampleLibrary()
{
    SavedTimers library;
    SharedTimerSource capacitimer;
    capacitimer.id = sourceUUID(2);
    capacitimer.provider = SharedTimerProvider::capacitimer;
    capacitimer.endpoint = validateSourceEndpoint(u"10.77.0.5"_s, capacitimer.provider);
    capacitimer.webSocketPort = 3001;
    library.sources = {ontimeSource(1), capacitimer};

    library.names.insert(countdownID(1, 1), u"Sermon \u201Cend\u201D \U0001F468\u200D\U0001F469\u200D\U0001F467"_s);
    // A name may be empty, and this entry makes the round trip cover that.
    library.names.insert(countdownID(2, 9), QString());
    WatchTimerPreference preference;
    preference.show = true;
    preference.name = u"Band"_s;
    preference.order = 3;
    preference.thresholds = {300, 0};
    preference.haptics = false;
    library.preferences.insert(countdownID(1, 1), preference);
    // A default preference stands beside the filled one, so both forms are written and read back.
    library.preferences.insert(countdownID(2, 1), WatchTimerPreference());

    SharedTimerReading paused = readingOf(capacitimer, 1);
    // This reading has no seconds at all, which must survive as absent and not come back as 0.
    paused.seconds.reset();
    paused.state = SharedTimerState::paused;
    paused.capabilities = {SharedTimerAction::start, SharedTimerAction::reset};
    paused.available = false;
    library.readings = {readingOf(library.sources[0], 1), paused};

    library.selected = countdownID(2, 1);
    // Source 2 comes before source 1 here, so a list that was sorted on the way would not compare
    // equal.
    library.favorites = {countdownID(2, 1), countdownID(1, 1)};
    library.widgetPins = {countdownID(1, 1)};
    library.removedCountdowns = {countdownID(1, 4), countdownID(2, 7)};
    return library;
}

// Comparing field by field makes a failure name the field that differs. A field added to
// SavedTimers needs its own line here, or the round trip tests will not notice its loss.
void expectSameLibrary(const SavedTimers &actual, const SavedTimers &expected)
{
    EXPECT_EQ(actual.sources, expected.sources);
    EXPECT_EQ(actual.names, expected.names);
    EXPECT_EQ(actual.preferences, expected.preferences);
    EXPECT_EQ(actual.readings, expected.readings);
    EXPECT_EQ(actual.selected, expected.selected);
    EXPECT_EQ(actual.favorites, expected.favorites);
    EXPECT_EQ(actual.widgetPins, expected.widgetPins);
    EXPECT_EQ(actual.removedCountdowns, expected.removedCountdowns);
}

using Change = std::function<void(SavedTimers &)>;

// The change is applied to a fresh sampleLibrary() for each case, so cases do not affect each
// other, and the name is printed when the expectation fails.
struct ValidityCase {
    const char *name;
    Change change;
};

} // namespace

TEST(SavedTimers, WrittenLibraryReadsBackInEveryField)
{
    const SavedTimers library = sampleLibrary();
    // The sample has to be valid to begin with, or the validity check after reading back would say
    // nothing about the round trip.
    ASSERT_TRUE(library.isValid());
    const QByteArray text = json::write(library.toJSON());
    const SavedTimers read = SavedTimers::fromJSON(json::parse(text));
    expectSameLibrary(read, library);
    EXPECT_TRUE(read.isValid());
    // Order of the user's lists survives.
    EXPECT_EQ(read.sources.first().id, sourceUUID(1));
    EXPECT_EQ(read.favorites.first(), countdownID(2, 1));

    // A library with nothing in it must survive as well: its empty collections come back empty and
    // it still counts as valid.
    const SavedTimers empty = SavedTimers::fromJSON(json::parse(json::write(SavedTimers().toJSON())));
    expectSameLibrary(empty, SavedTimers());
    EXPECT_TRUE(empty.isValid());
}

TEST(SavedTimers, WritesEveryCollectionAndSelectionOnlyWhenPresent)
{
    const QJsonObject empty = SavedTimers().toJSON();
    QStringList keys = empty.keys();
    keys.sort();
    // An empty library still writes its seven collections. The key for the selection is missing
    // from the list because nothing is selected.
    EXPECT_EQ(keys,
        (QStringList {u"favorites"_s, u"names"_s, u"preferences"_s, u"readings"_s, u"removedCountdowns"_s, u"sources"_s,
            u"widgetPins"_s}));
    EXPECT_TRUE(empty[u"names"_s].isObject());
    EXPECT_TRUE(empty[u"removedCountdowns"_s].isArray());

    const QJsonObject full = sampleLibrary().toJSON();
    EXPECT_EQ(full[u"selected"_s].toString(), countdownID(2, 1));
    EXPECT_EQ(full[u"removedCountdowns"_s].toArray().size(), 2);
    // A missing key would give an undefined value, and toInteger() would turn that into 0, so 3
    // proves that the whole path exists.
    EXPECT_EQ(full[u"preferences"_s][countdownID(1, 1)][u"order"_s].toInteger(), 3);
}

TEST(SavedTimers, DecodingDefaultsMissingOrNullOptionalLists)
{
    const QByteArray missing = R"({"sources":[],"names":{},"preferences":{},"readings":[]})";
    // Null counts as missing for the selection and the three optional lists. The key "widgets" is
    // unknown to the library and must be ignored, whatever its value.
    const QByteArray nulls = R"({"sources":[],"names":{},"preferences":{},"readings":[],"selected":null,
        "favorites":null,"widgetPins":null,"removedCountdowns":null,"widgets":7})";
    for (const QByteArray &text : {missing, nulls}) {
        const SavedTimers library = SavedTimers::fromJSON(json::parse(text));
        expectSameLibrary(library, SavedTimers());
        EXPECT_TRUE(library.isValid());
    }
}

TEST(SavedTimers, DecodingFailsWholeOnAnyBadPart)
{
    const QJsonObject valid = sampleLibrary().toJSON();
    // toArray() and toObject() return copies, so the edited element is put back into the array and
    // the array back into the object. The array must not be empty, which holds for the sample's
    // sources and readings.
    const auto firstOf = [](QJsonObject &o, const QString &key, const std::function<void(QJsonObject &)> &edit) {
        QJsonArray array = o[key].toArray();
        QJsonObject element = array.first().toObject();
        edit(element);
        array[0] = element;
        o[key] = array;
    };
    const std::pair<const char *, std::function<void(QJsonObject &)>> cases[] = {
        {"no sources", [](auto &o) { o.remove(u"sources"_s); }},
        {"no names", [](auto &o) { o.remove(u"names"_s); }},
        {"no preferences", [](auto &o) { o.remove(u"preferences"_s); }},
        {"no readings", [](auto &o) { o.remove(u"readings"_s); }},
        {"null readings", [](auto &o) { o[u"readings"_s] = QJsonValue::Null; }},
        {"names as array", [](auto &o) { o[u"names"_s] = QJsonArray {}; }},
        {"name that is a number",
            [](auto &o) {
                o[u"names"_s] = QJsonObject {{u"a"_s, 5}};
            }},
        {"preference without haptics",
            [](auto &o) {
                // Starting from a complete preference and taking out one key leaves that key as
                // the sole reason for the failure.
                QJsonObject preference = WatchTimerPreference().toJSON();
                preference.remove(u"haptics"_s);
                o[u"preferences"_s] = QJsonObject {{u"a"_s, preference}};
            }},
        {"reading without available",
            [&](auto &o) { firstOf(o, u"readings"_s, [](QJsonObject &r) { r.remove(u"available"_s); }); }},
        {"source with unknown provider",
            [&](auto &o) { firstOf(o, u"sources"_s, [](QJsonObject &s) { s[u"provider"_s] = u"clockwork"_s; }); }},
        {"favorites as text", [](auto &o) { o[u"favorites"_s] = u"a"_s; }},
        {"pin that is null", [](auto &o) { o[u"widgetPins"_s] = QJsonArray {QJsonValue::Null}; }},
        {"removed countdown that is a number", [](auto &o) { o[u"removedCountdowns"_s] = QJsonArray {1}; }},
        {"selected as number", [](auto &o) { o[u"selected"_s] = 1; }},
    };
    for (const auto &[name, change] : cases) {
        // Each case edits its own copy, so one broken part does not carry over into the next case.
        QJsonObject object = valid;
        change(object);
        EXPECT_THROW(SavedTimers::fromJSON(object), json::DecodingError) << name;
    }
    // The same valid object wrapped in an array is refused, as the top level has to be an object.
    EXPECT_THROW(SavedTimers::fromJSON(QJsonArray {valid}), json::DecodingError);
}

TEST(SavedTimers, DecodingChecksNoLimits)
{
    QJsonObject object = sampleLibrary().toJSON();
    // Two empty favourites break two rules at once, no empty entry and no duplicate, yet decoding
    // keeps both. Only isValid() refuses them.
    object[u"favorites"_s] = QJsonArray {u""_s, u""_s};
    const SavedTimers library = SavedTimers::fromJSON(object);
    EXPECT_EQ(library.favorites, (QStringList {QString(), QString()}));
    EXPECT_FALSE(library.isValid());
}

TEST(SavedTimers, ValidAtTheLimits)
{
    const ValidityCase cases[] = {
        {"sample", [](SavedTimers &) {}},
        {"32 sources",
            [](SavedTimers &l) {
                // The sample already has sources 1 and 2, so the 30 added here, 3 to 32, make
                // exactly 32.
                for (uint n = 3; n <= 32; ++n)
                    l.sources.append(ontimeSource(n));
            }},
        {"8192 readings",
            [](SavedTimers &l) {
                l.readings.clear();
                // Readings alternate between the sample's two sources while n keeps rising, so no
                // timer id occurs twice.
                for (int n = 0; n < 8192; ++n)
                    l.readings.append(readingOf(l.sources[n % 2], n));
            }},
        {"4096 names and preferences",
            [](SavedTimers &l) {
                // The sample's own entries go first, otherwise they would add to the 4096 or hide
                // among them.
                l.names.clear();
                l.preferences.clear();
                for (const QString &id : identities(4096)) {
                    l.names.insert(id, id);
                    l.preferences.insert(id, WatchTimerPreference());
                }
            }},
        {"names and keys of 256 characters",
            [](SavedTimers &l) {
                l.names.insert(u"\u00E9"_s.repeated(256), u"n"_s.repeated(256));
                l.preferences.insert(u"k"_s.repeated(256), WatchTimerPreference());
            }},
        {"empty name value and empty name key", [](SavedTimers &l) { l.names.insert(QString(), QString()); }},
        {"thresholds 0 and 3600, order 999",
            [](SavedTimers &l) {
                WatchTimerPreference preference;
                // Four thresholds are the most allowed, as five are refused in the next test. They
                // may repeat and need no order, and both ends of the range, 0 and 3600, are
                // included.
                preference.thresholds = {0, 3600, 0, 3600};
                preference.order = 999;
                l.preferences.insert(u"x"_s, preference);
            }},
        {"same identity as favourite and pin",
            [](SavedTimers &l) {
                // Duplicates are barred within one list only, so the same countdown may be a
                // favourite and a pin.
                l.favorites = {countdownID(1, 1)};
                l.widgetPins = {countdownID(1, 1)};
            }},
        {"128 favourites, 64 pins",
            [](SavedTimers &l) {
                l.favorites = identities(128);
                l.widgetPins = identities(64);
            }},
        {"8192 removed countdowns",
            [](SavedTimers &l) {
                const QStringList ids = identities(8192);
                l.removedCountdowns = QSet<QString>(ids.cbegin(), ids.cend());
            }},
        {"selection of any length", [](SavedTimers &l) { l.selected = u"s"_s.repeated(5000); }},
        {"empty selection", [](SavedTimers &l) { l.selected = QString(); }},
        {"no sources, no readings",
            [](SavedTimers &l) {
                // The readings have to go together with the sources, since a reading whose source
                // is not in the library makes it invalid.
                l.sources.clear();
                l.readings.clear();
            }},
    };
    for (const ValidityCase &c : cases) {
        SavedTimers library = sampleLibrary();
        c.change(library);
        EXPECT_TRUE(library.isValid()) << c.name;
    }
}

TEST(SavedTimers, OneBrokenLimitRefusesTheWholeLibrary)
{
    // Wraps an edit of one preference into a change of the library. The preference is otherwise a
    // default one, stored under a key the sample does not use, so only the edited field can break
    // a limit. The inner lambda captures edit by value because it is called after withPreference
    // has returned.
    const auto withPreference = [](std::function<void(WatchTimerPreference &)> edit) {
        return [edit](SavedTimers &l) {
            WatchTimerPreference preference;
            edit(preference);
            l.preferences.insert(countdownID(1, 2), preference);
        };
    };
    const ValidityCase cases[] = {
        {"33 sources",
            [](SavedTimers &l) {
                // 31 sources, 3 to 33, join the sample's two and give 33, one more than allowed.
                for (uint n = 3; n <= 33; ++n)
                    l.sources.append(ontimeSource(n));
            }},
        {"two sources with one id",
            [](SavedTimers &l) {
                // The twin keeps its own name and endpoint and shares only the id, so the id alone
                // must cause the refusal.
                SharedTimerSource twin = ontimeSource(3);
                twin.id = l.sources[0].id;
                l.sources.append(twin);
            }},
        {"invalid source", [](SavedTimers &l) { l.sources[0].name = u"n"_s.repeated(257); }},
        {"source with non-canonical endpoint",
            [](SavedTimers &l) { l.sources[0].endpoint = *URL::fromText(u"http://192.168.77.2"_s); }},
        {"4097 names",
            [](SavedTimers &l) {
                for (const QString &id : identities(4097))
                    l.names.insert(id, QString());
            }},
        {"name key of 257", [](SavedTimers &l) { l.names.insert(u"k"_s.repeated(257), u"x"_s); }},
        {"name value of 257", [](SavedTimers &l) { l.names.insert(u"k"_s, u"\u00E9"_s.repeated(257)); }},
        {"4097 preferences",
            [](SavedTimers &l) {
                for (const QString &id : identities(4097))
                    l.preferences.insert(id, WatchTimerPreference());
            }},
        {"preference key of 257",
            [](SavedTimers &l) { l.preferences.insert(u"k"_s.repeated(257), WatchTimerPreference()); }},
        {"preference order 1000", withPreference([](auto &p) { p.order = 1000; })},
        {"preference order -1", withPreference([](auto &p) { p.order = -1; })},
        {"preference with five thresholds", withPreference([](auto &p) {
             p.thresholds = {1, 2, 3, 4, 5};
         })},
        {"threshold -1", withPreference([](auto &p) { p.thresholds = {-1}; })},
        {"threshold 3601", withPreference([](auto &p) { p.thresholds = {3601}; })},
        {"preference name of 257", withPreference([](auto &p) { p.name = u"p"_s.repeated(257); })},
        {"reading for an unknown source", [](SavedTimers &l) { l.readings.append(readingOf(ontimeSource(9), 1)); }},
        {"readings without sources", [](SavedTimers &l) { l.sources.clear(); }},
        {"invalid reading", [](SavedTimers &l) { l.readings[0].timerID.clear(); }},
        {"8193 readings",
            [](SavedTimers &l) {
                l.readings.clear();
                // The timer ids run from 0 to 8192 under a known source, so the number of readings
                // is the only thing wrong.
                for (int n = 0; n < 8193; ++n)
                    l.readings.append(readingOf(l.sources[0], n));
            }},
        {"empty favourite", [](SavedTimers &l) { l.favorites.append(QString()); }},
        {"favourite twice", [](SavedTimers &l) { l.favorites.append(l.favorites.first()); }},
        {"favourite of 257", [](SavedTimers &l) { l.favorites.append(u"f"_s.repeated(257)); }},
        {"129 favourites", [](SavedTimers &l) { l.favorites = identities(129); }},
        {"pin twice", [](SavedTimers &l) { l.widgetPins.append(l.widgetPins.first()); }},
        {"empty pin", [](SavedTimers &l) { l.widgetPins.append(QString()); }},
        {"65 pins", [](SavedTimers &l) { l.widgetPins = identities(65); }},
        {"empty removed countdown", [](SavedTimers &l) { l.removedCountdowns.insert(QString()); }},
        {"removed countdown of 257", [](SavedTimers &l) { l.removedCountdowns.insert(u"r"_s.repeated(257)); }},
        {"8193 removed countdowns",
            [](SavedTimers &l) {
                // The 8193 ids are distinct, so the set does not shrink back to the limit of 8192.
                const QStringList ids = identities(8193);
                l.removedCountdowns = QSet<QString>(ids.cbegin(), ids.cend());
            }},
    };
    for (const ValidityCase &c : cases) {
        SavedTimers library = sampleLibrary();
        c.change(library);
        EXPECT_FALSE(library.isValid()) << c.name;
    }
}

namespace {

// The direct writer must give exactly the bytes the QJsonObject path gives, or a saved library
// would change on every save and a restart could read something else than what was kept.
void expectTextLikeQt(const SavedTimers &library)
{
    // toJSONText takes the readings as pointers. They are passed in list order because the other
    // path writes library.readings in that order, and a different order would give different
    // bytes.
    std::vector<const SharedTimerReading *> readings;
    for (const SharedTimerReading &reading : library.readings)
        readings.push_back(&reading);
    EXPECT_EQ(library.toJSONText(readings), json::write(library.toJSON()));
}

// A reading with every optional field set.
SharedTimerReading fullReading(const SharedTimerSource &source)
{
    // Timer 5 does not occur among the sample's readings, so the result can be appended to them as
    // a separate countdown.
    SharedTimerReading reading = readingOf(source, 5);
    reading.capabilities = {SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::reset};
    reading.details = u"Next: sermon"_s;
    reading.targetID = u"cue-12"_s;
    reading.minimumSeconds = -30;
    reading.waitingForStart = true;
    reading.broadcastFreshness = 2.5;
    reading.broadcastResiPreview = false;
    reading.noUpcomingCue = true;
    return reading;
}

} // namespace

TEST(SavedTimersText, MatchesQtForEveryFieldPresentAndAbsent)
{
    SavedTimers library = sampleLibrary();
    library.readings.append(fullReading(library.sources[0]));
    expectTextLikeQt(library);

    // Sources and readings stay while everything else is emptied, so the writer must get the
    // separators right between filled and empty collections. The default library afterwards has no
    // entries anywhere.
    library.selected.reset();
    library.names.clear();
    library.preferences.clear();
    library.favorites.clear();
    library.widgetPins.clear();
    library.removedCountdowns.clear();
    expectTextLikeQt(library);

    expectTextLikeQt(SavedTimers());
}

TEST(SavedTimersText, MatchesQtForAwkwardTexts)
{
    const QString texts[] = {
        QString(),
        u"plain"_s,
        u"quote \" backslash \\ slash /"_s,
        u"\b\f\n\r\t"_s,
        QString::fromUtf16(u"\u0000\u0001\u001f\u007f"),
        u"caf\u00e9 \u20ac \u2028 \u2029 \ufeff \uffff"_s,
        u"\U0001F468\u200D\U0001F469 \U0010FFFF"_s,
        // Lone surrogates: high at the end, high before a non-surrogate, a lone low.
        QString::fromUtf16(u"a\xD83D"),
        QString::fromUtf16(u"\xD83Dx\xDE00"),
    };
    // Each text goes in both as a value and as a key, since keys need the same escaping. The empty
    // text makes the library invalid, for example as a favourite, but writing does not depend on
    // validity.
    for (const QString &text : texts) {
        // Hex keeps control characters readable in the failure message.
        SCOPED_TRACE(text.toUtf8().toHex().toStdString());
        SavedTimers library = sampleLibrary();
        SharedTimerReading reading = fullReading(library.sources[0]);
        reading.timerID = text;
        reading.title = text;
        reading.details = text;
        reading.targetID = text;
        library.readings.append(reading);
        library.names.insert(text, text);
        WatchTimerPreference preference;
        preference.name = text;
        library.preferences.insert(text, preference);
        library.selected = text;
        library.favorites.append(text);
        library.widgetPins.append(text);
        library.removedCountdowns.insert(text);
        expectTextLikeQt(library);
    }
}

// QJsonObject keeps keys sorted by UTF-16 code unit: a key above U+E000 sorts after a non-BMP one.
TEST(SavedTimersText, MatchesQtForKeyOrder)
{
    SavedTimers library;
    for (const QString &key : {u"b"_s, u"B"_s, u"\uE000"_s, u"\U0001F600"_s, u"\u00e9"_s, u"a\u0000"_s, u"a"_s})
        library.names.insert(key, key);
    expectTextLikeQt(library);
}

TEST(SavedTimersText, MatchesQtForNumbers)
{
    // The values sit where number formatting tends to change. 9007199254740993.0 has no exact
    // double and becomes 9007199254740992, so adding 2 gives 9007199254740994. 0x1p63 is one above
    // the largest qint64 while -0x1p63 is exactly the smallest, so a writer that prints whole
    // doubles as integers must treat the two differently.
    const double numbers[] = {0, -0.0, 1, -1, 0.5, -0.25, 1.0 / 3, 1e-7, 0.0001, 1e-5, 123456.5, 1e15 + 0.5,
        722'000'000.123456, 9007199254740992.0, 9007199254740993.0 + 2, 1e17, 0x1p62, 0x1p63, -0x1p63, 1e21,
        1.7976931348623157e308, 5e-324, 31'536'000};
    for (const double number : numbers) {
        SCOPED_TRACE(number);
        SavedTimers library = sampleLibrary();
        SharedTimerReading reading = fullReading(library.sources[0]);
        // The same number goes into all the fields that hold a double, the sample time included,
        // so a field formatted in its own way would show up.
        reading.seconds = number;
        reading.minimumSeconds = number;
        reading.broadcastFreshness = number;
        reading.rate = number;
        reading.sampledAt = Date::fromReferenceSeconds(number);
        library.readings = {reading};
        expectTextLikeQt(library);
    }
    SavedTimers library;
    WatchTimerPreference preference;
    preference.order = std::numeric_limits<qint64>::min();
    // These are integers and must not pass through a double: 9007199254740993 would come out as
    // 9007199254740992. Several of the values are outside the valid range, which the writer does
    // not check.
    preference.thresholds = {0, -1, std::numeric_limits<qint64>::max(), 9007199254740993};
    library.preferences.insert(u"x"_s, preference);
    expectTextLikeQt(library);
}

TEST(SavedTimersText, RefusesNonFiniteNumbersAsQtPathDoes)
{
    // One entry for each field that holds a double. With three non-finite numbers this makes 15
    // cases, each with a single bad field in an otherwise good library.
    const std::function<void(SharedTimerReading &, double)> placements[] = {
        [](SharedTimerReading &r, double n) { r.seconds = n; },
        [](SharedTimerReading &r, double n) { r.minimumSeconds = n; },
        [](SharedTimerReading &r, double n) { r.broadcastFreshness = n; },
        [](SharedTimerReading &r, double n) { r.rate = n; },
        [](SharedTimerReading &r, double n) { r.sampledAt = Date::fromReferenceSeconds(n); },
    };
    for (const double number : {qQNaN(), qInf(), -qInf()}) {
        for (const auto &place : placements) {
            SavedTimers library = sampleLibrary();
            place(library.readings[0], number);
            // Passing only the changed reading is enough, because the text is made from the
            // readings handed over.
            const SharedTimerReading *readings[] = {&library.readings[0]};
            EXPECT_THROW(library.toJSONText(readings), json::EncodingError);
            EXPECT_THROW(json::write(library.toJSON()), json::EncodingError);
        }
    }
}
