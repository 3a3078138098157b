/*
 * Runs a Companion timer reader against a stub HTTP server and checks which readings, errors and
 * requests come out. A read first checks the manifest, and only then do the custom variable and
 * the connection list count; a bad manifest fails the read, while later failures merely remove
 * readings. Tests set route bodies on the canned server, run the read coroutine to its end and
 * compare the resulting list, whose order and size limits are part of the contract. Time comes
 * from a virtual clock, so sample times compare exactly. The last test takes the same data through
 * a timer store and its polled connection.
 */
#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "network/CompanionTimerReader.h"
#include "platform/Json.h"
#include "readers/ProviderConnection.h"
#include "tests/support/MakeSource.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubRouteServer.h"
#include "tests/support/TimerStoreFixture.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Custom and connection readings carry this same text, and tests compare it exactly, so a change
// of wording in the reader must be made here too.
const QString companionDetails = u"Value reported by Companion. Provider state and sample age are unavailable."_s;
const QByteArray manifestPath = "/manifest.json";
const QByteArray customPath = "/api/custom-variable/veltrane_countdown/value";
const QByteArray connectionsPath = "/api/connections";

// Builds an entry the reader accepts when module and label are suitable. Tests for refused entries
// start from this and then change or remove one key, which keeps the reason for the refusal
// narrow.
QJsonObject connection(const QString &id, const QString &label, const QString &module)
{
    return QJsonObject {{u"id"_s, id}, {u"label"_s, label}, {u"moduleId"_s, module}, {u"enabled"_s, true},
        {u"status"_s, QJsonObject {{u"level"_s, u"ok"_s}, {u"message"_s, QJsonValue::Null}}}};
}

// The number is padded to four digits so that the last UUID group has its twelve digits, as in
// 2d8e1f0a0007 for n = 7. Seconds run from 10 to 59 and then repeat, so n = 49 gives "0:59" and n
// = 50 gives "0:10", both proper clock texts.
QByteArray proPresenterTimers(int count, const QString &name = u"Sermon"_s)
{
    QJsonArray timers;
    for (int n = 0; n < count; ++n)
        timers.append(QJsonObject {
            {u"id"_s,
                QJsonObject {{u"uuid"_s, u"1b6e2c4a-0f3d-4e5b-9a7c-2d8e1f0a%1"_s.arg(n, 4, 10, QLatin1Char('0'))},
                    {u"name"_s, u"%1 %2"_s.arg(name).arg(n)}}},
            {u"time"_s, u"0:%1"_s.arg(10 + n % 50)}, {u"state"_s, u"running"_s}});
    return json::write(timers);
}

// A Companion server as the reader sees it: the manifest, the custom variable, the connection
// list and the variables of connections, each a route of a stub server that records its paths.
class CannedCompanion {
public:
    // Starts as a server that passes the manifest check and has no connections. No custom value is
    // set, so a test that wants the custom reading must call setCustomValue first.
    explicit CannedCompanion(const QString &address)
        : server(QHostAddress(address))
    {
        setManifest(R"({"name":"Bitfocus Companion","short_name":"Companion","icons":[]})");
        setConnections({});
    }

    void setManifest(QByteArray body) { server.setBody(manifestPath, std::move(body)); }
    // The body is sent as given, without JSON encoding, so a test that wants a quoted value must
    // write the quotes itself.
    void setCustomValue(QByteArray body) { server.setBody(customPath, std::move(body)); }
    void setConnections(const QJsonArray &list) { server.setBody(connectionsPath, json::write(list)); }
    // `label` as the request carries it (percent-encoded).
    void setVariable(const QByteArray &encodedLabel, const QByteArray &variable, QByteArray body)
    {
        server.setBody(variablePath(encodedLabel, variable), std::move(body));
    }
    // Both the setup and the checks on recorded, counted or held requests build their route here,
    // so they cannot drift apart. "Main%20Ontime" with "timer_current" gives
    // /api/variable/Main%20Ontime/timer_current/value.
    static QByteArray variablePath(const QByteArray &encodedLabel, const QByteArray &variable)
    {
        return "/api/variable/" + encodedLabel + "/" + variable + "/value";
    }

    StubRouteServer server;
};

// Gives each test its own server, reader and source. The order of the members matters: the
// reader's initializer uses the clock and the source's initializer uses the server's endpoint, and
// C++ initializes members in the order they are declared.
class CompanionReader : public ::testing::Test {
protected:
    VirtualClock clock;
    CannedCompanion companion {u"192.168.77.3"_s};
    CompanionTimerReader reader {std::make_shared<TimerReadHTTP>(makeTimerSession(clock)), clock};
    SharedTimerSource source = makeSource(SharedTimerProvider::companion, companion.server.endpoint());

    // Blocks until the read has ended, and an error inside the coroutine comes out as an exception
    // here. Tests that need another source or a live cancellation token call the reader directly.
    QList<SharedTimerReading> read() { return runCoroutine(reader.read(source, {})); }

    // The readings' ids and seconds, compactly.
    static QList<std::pair<QString, double>> idsAndSeconds(const QList<SharedTimerReading> &readings)
    {
        // A reading without seconds becomes NaN, which equals nothing, not even itself, so a
        // missing value can't slip through a comparison with an expected list.
        QList<std::pair<QString, double>> result;
        for (const SharedTimerReading &reading : readings)
            result.append({reading.timerID, reading.seconds.value_or(qQNaN())});
        return result;
    }
};

} // namespace

TEST_F(CompanionReader, TheManifestMustNameBitfocusCompanion)
{
    // An expected value of nullopt means the read raised no error. The readings are empty in those
    // cases, since neither a custom value nor a connection is set.
    const struct {
        const char *name;
        QByteArray manifest;
        std::optional<SharedTimerError::Case> expected;
    } cases[] = {
        {"as served", R"({"name":"Bitfocus Companion","short_name":"Companion"})", std::nullopt},
        {"any letter case", R"({"name":"BITFOCUS companion","short_name":"COMPANION"})", std::nullopt},
        {"name only Companion", R"({"name":"Companion","short_name":"Companion"})", SharedTimerError::response},
        {"short_name a number", R"({"name":"Bitfocus Companion","short_name":7})", SharedTimerError::response},
        {"no short_name", R"({"name":"Bitfocus Companion"})", SharedTimerError::response},
        {"a list", R"([{"name":"Bitfocus Companion","short_name":"Companion"}])", SharedTimerError::response},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        companion.setManifest(c.manifest);
        EXPECT_EQ(sharedTimerErrorOf([&] { read(); }), c.expected);
    }
    // The manifest request's own errors pass unchanged.
    companion.server.script(manifestPath, StubHTTPAnswer {401, {}, {}});
    EXPECT_EQ(sharedTimerErrorOf([&] { read(); }), SharedTimerError::authentication);
    companion.setManifest("not json");
    // Text that is not JSON surfaces as the decoder's own exception, unlike the valid JSON of the
    // wrong shape above, which becomes SharedTimerError::response.
    EXPECT_THROW(read(), json::DecodingError);
}

TEST_F(CompanionReader, OnlyANormalLocalEndpointIsRead)
{
    SharedTimerSource wrongProvider = source;
    wrongProvider.provider = SharedTimerProvider::proPresenter;
    SharedTimerSource notNormal = source;
    // Upper-casing and then restoring the scheme leaves a numeric http address as it was, so the
    // added slash is what makes this endpoint differ from the accepted one.
    notNormal.endpoint = *URL::fromText(companion.server.endpoint().toUpper().replace(u"HTTP"_s, u"http"_s) + u"/"_s);
    SharedTimerSource publicHost = source;
    publicHost.endpoint = *URL::fromText(u"http://203.0.113.5:8000"_s);
    for (const auto &[name, s, expected] : {std::tuple {"another provider", wrongProvider, SharedTimerError::address},
             std::tuple {"a trailing slash", notNormal, SharedTimerError::address},
             std::tuple {"a public address", publicHost, SharedTimerError::address}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(reader.read(s, {})); }), expected);
    }
    // Two of the three refused sources point at this server, or at its address with a slash, so an
    // empty path list shows that the check comes before the manifest request.
    EXPECT_TRUE(companion.server.paths().isEmpty()) << "refused before any request";

    // 127.0.0.1 is the one loopback host read, without the local-network test.
    CannedCompanion local(u"127.0.0.1"_s);
    local.setCustomValue("90");
    const SharedTimerSource localSource = makeSource(SharedTimerProvider::companion, local.server.endpoint());
    const QList<SharedTimerReading> readings = runCoroutine(reader.read(localSource, {}));
    ASSERT_EQ(readings.size(), 1);
    EXPECT_EQ(readings[0].seconds, 90.0);
}

TEST_F(CompanionReader, ReadsTheCustomCountdown)
{
    // Clock texts become signed seconds: "-5:00" is -(5 × 60) = -300 and "1:30:00" is 3600 + 1800
    // = 5400. A year of 365 × 86,400 = 31,536,000 seconds is still accepted. The 65-byte case
    // would be a plain 90 once trimmed, so the length limit applies to the raw body. The non-UTF-8
    // literal is split in two because a hex escape would otherwise swallow the digits 9 and 0
    // after it.
    const struct {
        const char *name;
        QByteArray value;
        std::optional<double> seconds;
    } cases[] = {
        {"digits", "90", 90},
        {"a quoted clock text", "\"-5:00\"", -300},
        {"a clock text with spaces", " 1:30:00 ", 5400},
        {"a number with a line break", "12.5\n", 12.5},
        {"exactly a year", "31536000", 31'536'000},
        {"just over a year", "31536000.5", std::nullopt},
        {"65 bytes", QByteArray(63, ' ') + "90", std::nullopt},
        {"letters", "soon", std::nullopt},
        {"infinity", "inf", std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8",
            "\xff"
            "90",
            std::nullopt},
        {"a comma as the decimal mark", "1,5", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        companion.setCustomValue(c.value);
        const QList<SharedTimerReading> readings = read();
        // An unusable value yields no reading and raises no error, so the custom countdown simply
        // disappears from the list.
        if (!c.seconds) {
            EXPECT_TRUE(readings.isEmpty());
            continue;
        }
        ASSERT_EQ(readings.size(), 1);
        // The whole reading is compared, so fields not set here must keep their defaults in the
        // reader's result as well. sampledAt can be matched exactly because the virtual clock
        // stands still during the read.
        SharedTimerReading expected;
        expected.sourceID = source.id;
        expected.timerID = u"custom-countdown"_s;
        expected.title = u"Companion countdown"_s;
        expected.seconds = c.seconds;
        expected.metric = SharedTimerMetric::remaining;
        expected.state = SharedTimerState::unknown;
        expected.sampledAt = clock.now();
        expected.details = companionDetails;
        EXPECT_EQ(readings[0], expected);
        EXPECT_TRUE(readings[0].isValid());
    }
}

TEST_F(CompanionReader, ParsesValuesByTheModuleDivisor)
{
    // The number is divided by the divisor before the one-year limit applies: -61000 / 1000 is
    // -61, while 31536001000 / 1000 is 31,536,001, one second too many. With a divisor of 1000 a
    // clock text is refused, since it isn't a count of milliseconds. The padded cases fix the
    // length limit at 64 bytes, spaces included: 62 + 2 passes and 63 + 2 does not.
    const struct {
        const char *name;
        QByteArray value;
        double divisor;
        std::optional<double> seconds;
    } cases[] = {
        {"Ontime milliseconds", "-61000", 1000, -61},
        {"Stagetimer milliseconds", "90000", 1000, 90},
        {"an Ontime clock text", "1:00", 1000, std::nullopt},
        {"a quoted number", "\"45\"", 1, 45},
        {"a C-syntax exponent", "1.5e2", 1, 150},
        {"64 bytes", QByteArray(62, ' ') + "42", 1, 42},
        {"65 bytes", QByteArray(63, ' ') + "42", 1, std::nullopt},
        {"a year of milliseconds and one more", "31536001000", 1000, std::nullopt},
        {"nan", "nan", 1, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseCompanionValue(c.value, c.divisor), c.seconds);
    }
}

TEST_F(CompanionReader, CompanionNames)
{
    // A label becomes one segment of the request path, where "/" would start another segment, "?"
    // a query, and "." or ".." would have a special meaning; "..." has none and is accepted. The
    // length limit is 100 characters, inclusive.
    for (const auto &[text, valid] : std::initializer_list<std::pair<QString, bool>> {{u"Main Ontime"_s, true},
             {u"pp_7.main-1!"_s, true}, {QString(100, u'a'), true}, {QString(101, u'a'), false}, {u""_s, false},
             {u"."_s, false}, {u".."_s, false}, {u"..."_s, true}, {u"a/b"_s, false}, {u"caf\u00E9"_s, false},
             {u"line\nbreak"_s, false}, {u"100%"_s, false}, {u"a?b"_s, false}}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(isValidCompanionName(text), valid);
    }
}

TEST_F(CompanionReader, ReadsTheTimerOfEachEligibleConnection)
{
    // This entry and the next two are well formed enough to leave the rest of the list readable. A
    // missing status costs only its own connection, whereas a missing "enabled" makes the whole
    // list unreadable, as a later test shows.
    QJsonObject disabled = connection(u"c4"_s, u"Off"_s, u"getontime-ontime"_s);
    disabled.insert(u"enabled"_s, false);
    QJsonObject noStatus = connection(u"c5"_s, u"Quiet"_s, u"getontime-ontime"_s);
    noStatus.remove(u"status"_s);
    QJsonObject warning = connection(u"c6"_s, u"Warn"_s, u"getontime-ontime"_s);
    warning.insert(u"status"_s, QJsonObject {{u"level"_s, u"OK"_s}});
    // Four of these twelve entries are eligible. The second c1 is dropped because its id is
    // already taken, and the 65-character id is dropped although its label and module are fine.
    // The ProPresenter entry comes last, in twelfth place, and is still read, so the limit of
    // eight connections counts eligible entries and not positions in the list.
    companion.setConnections({
        connection(u"c1"_s, u"Main Ontime"_s, u"getontime-ontime"_s),
        connection(u"c2"_s, u"Stage"_s, u"stagetimerio-api"_s),
        connection(u"c3"_s, u"Ninja"_s, u"ninja-timer"_s),
        connection(u"c1"_s, u"Second"_s, u"getontime-ontime"_s),
        disabled,
        noStatus,
        warning,
        connection(u"c7"_s, u"a/b"_s, u"getontime-ontime"_s),
        connection(u"c8"_s, u"Caf\u00E9"_s, u"getontime-ontime"_s),
        connection(QString(65, u'i'), u"Long"_s, u"getontime-ontime"_s),
        connection(u"c9"_s, u"Other"_s, u"bitfocus-obs"_s),
        connection(u"c10"_s, u"Pro"_s, u"renewedvision-propresenter-api"_s),
    });
    // Each module has its own variable and unit: the first two give milliseconds, so -61000
    // becomes -61 and 90000 becomes 90, while the third gives a clock text, so "2:00" becomes 120.
    companion.setVariable("Main%20Ontime", "timer_current", "-61000");
    companion.setVariable("Stage", "currentTimerRemainingAsMs", "90000");
    companion.setVariable("Ninja", "remaining", "\"2:00\"");
    // A JSON string holding the list; the second copy of a UUID is dropped even though the first
    // had no usable time, and an element whose time is not a clock text is skipped.
    const QByteArray timers
        = R"([)"
          R"({"id":{"uuid":"1B6E2C4A-0F3D-4E5B-9A7C-2D8E1F0A3B4C","name":"Sermon"},"time":"later"},)"
          R"({"id":{"uuid":"1b6e2c4a-0f3d-4e5b-9a7c-2d8e1f0a3b4c","name":"Again"},"time":"1:00"},)"
          R"({"id":{"uuid":"2c7f3d5b-1a4e-4f6c-8b8d-3e9f2a1b4c5d","name":"Walk-in"},"time":"-0:30"},)"
          R"({"id":{"uuid":"walk-in","name":"Bad"},"time":"0:30"}])";
    // The list is encoded a second time as a JSON string, so the reader has to decode the value
    // once to get the text and again to get the timers.
    companion.setVariable("Pro", "timers_current_json", json::write(QJsonValue(QString::fromUtf8(timers))));

    const QList<SharedTimerReading> readings = read();
    // The order follows the titles, not the server's list, which is why c2 ("Stage") comes last. A
    // ProPresenter id is the connection id plus the UUID in upper case, even when the server sent
    // it in lower case.
    EXPECT_EQ(idsAndSeconds(readings),
        (QList<std::pair<QString, double>> {{u"c1:current"_s, -61}, {u"c3:current"_s, 120},
            {u"c10:2C7F3D5B-1A4E-4F6C-8B8D-3E9F2A1B4C5D"_s, -30}, {u"c2:current"_s, 90}}));
    QStringList titles;
    for (const SharedTimerReading &reading : readings) {
        titles.append(reading.title);
        EXPECT_EQ(reading.details, companionDetails);
        EXPECT_FALSE(reading.extrapolate);
        EXPECT_TRUE(reading.isValid());
    }
    EXPECT_EQ(titles, (QStringList {u"Main Ontime"_s, u"Ninja"_s, u"Pro \u00B7 Walk-in"_s, u"Stage"_s}));

    QList<QByteArray> variables;
    for (const QByteArray &path : companion.server.paths()) {
        if (path.startsWith("/api/variable/"))
            variables.append(path);
    }
    // Sorted because the order in which the variables are requested is not part of what this test
    // fixes.
    std::sort(variables.begin(), variables.end());
    EXPECT_EQ(variables,
        (QList<QByteArray> {CannedCompanion::variablePath("Main%20Ontime", "timer_current"),
            CannedCompanion::variablePath("Ninja", "remaining"),
            CannedCompanion::variablePath("Pro", "timers_current_json"),
            CannedCompanion::variablePath("Stage", "currentTimerRemainingAsMs")}))
        << "only eligible connections, the first of an id, labels percent-encoded";
}

TEST_F(CompanionReader, FailuresAfterTheManifestOnlyDropWhatDependsOnThem)
{
    companion.setCustomValue("30");
    companion.setConnections({connection(u"c1"_s, u"Ontime"_s, u"getontime-ontime"_s),
        connection(u"c2"_s, u"Stage"_s, u"stagetimerio-api"_s)});
    companion.setVariable("Ontime", "timer_current", "5000");
    // Trimmed, this body would read as 5000 milliseconds, so its size alone is what removes the
    // second connection.
    companion.setVariable("Stage", "currentTimerRemainingAsMs", QByteArray(256'001, ' ') + "5000");
    EXPECT_EQ(
        idsAndSeconds(read()), (QList<std::pair<QString, double>> {{u"custom-countdown"_s, 30}, {u"c1:current"_s, 5}}))
        << "an oversized value drops its connection";

    // The scripted answer serves one request, after which the stored body applies again. That is
    // why the custom countdown of 30 is back in the read after next without being set anew.
    companion.server.script(customPath, StubHTTPAnswer {500, {}, {}});
    EXPECT_EQ(idsAndSeconds(read()), (QList<std::pair<QString, double>> {{u"c1:current"_s, 5}}));

    // One entry without "enabled" makes the whole list unreadable.
    QJsonObject broken = connection(u"c3"_s, u"Broken"_s, u"getontime-ontime"_s);
    broken.remove(u"enabled"_s);
    companion.setConnections({connection(u"c1"_s, u"Ontime"_s, u"getontime-ontime"_s), broken});
    EXPECT_EQ(idsAndSeconds(read()), (QList<std::pair<QString, double>> {{u"custom-countdown"_s, 30}}));

    // Nothing readable at all is an empty list, not an error.
    companion.setCustomValue("");
    companion.setConnections({});
    EXPECT_TRUE(read().isEmpty());
}

TEST_F(CompanionReader, ReadsOnlyTheFirstEightConnections)
{
    QJsonArray list;
    for (int n = 1; n <= 9; ++n) {
        const QString label = u"Timer %1"_s.arg(n);
        list.append(connection(u"c%1"_s.arg(n), label, u"ninja-timer"_s));
        // The bare number is read as seconds, and the label is encoded the same way as the
        // reader's request must be, or the route would not match.
        companion.setVariable(QUrl::toPercentEncoding(label), "remaining", QByteArray::number(n));
    }
    companion.setConnections(list);
    const QList<SharedTimerReading> readings = read();
    ASSERT_EQ(readings.size(), 8);
    // Titles "Timer 1" to "Timer 8" sort in numeric order, so the last reading belongs to the
    // eighth connection.
    EXPECT_EQ(readings.last().timerID, u"c8:current"_s);
    // "Timer%209" is "Timer 9" with its space encoded as %20. The count of zero shows that the
    // ninth connection is never asked, rather than read and then cut.
    EXPECT_EQ(companion.server.count(CannedCompanion::variablePath("Timer%209", "remaining")), 0);
}

TEST_F(CompanionReader, KeepsTheCustomCountdownAndTheFirst63ReadingsByTitle)
{
    // Eight ProPresenter connections of nine timers each give 72 readings.
    QJsonArray list;
    for (int n = 0; n < 8; ++n) {
        // Labels run backwards, so p0 is "Pro7" and p7 is "Pro0". A reader that cut the list
        // before sorting by title would keep the wrong timers, and the checks below would fail.
        const QString label = u"Pro%1"_s.arg(7 - n);
        list.append(connection(u"p%1"_s.arg(n), label, u"renewedvision-propresenter-api"_s));
        companion.setVariable(label.toUtf8(), "timers_current_json", proPresenterTimers(9, u"T"_s));
    }
    companion.setConnections(list);
    companion.setCustomValue("\"10:00\"");
    const QList<SharedTimerReading> readings = read();
    // One custom countdown plus 63 others. Pro0 to Pro6 fill those places exactly, 7 × 9 = 63,
    // which leaves out the nine of Pro7.
    ASSERT_EQ(readings.size(), 64);
    EXPECT_EQ(readings[0].timerID, u"custom-countdown"_s);
    EXPECT_EQ(readings[1].title, u"Pro0 \u00B7 T 0"_s);
    EXPECT_EQ(readings[63].title, u"Pro6 \u00B7 T 8"_s) << "Pro7's nine are the ones cut";
    // Starts at 2 so that both titles compared belong to connection readings; the custom countdown
    // at index 0 has a fixed place outside the sorting.
    for (qsizetype n = 2; n < readings.size(); ++n)
        EXPECT_LE(readings[n - 1].title, readings[n].title);
}

TEST_F(CompanionReader, AProPresenterListOfMoreThan128TimersGivesNothing)
{
    companion.setConnections({connection(u"p1"_s, u"Big"_s, u"renewedvision-propresenter-api"_s),
        connection(u"p2"_s, u"Small"_s, u"renewedvision-propresenter-api"_s)});
    // One timer over the limit discards the whole list instead of shortening it. Had it been
    // shortened, titles beginning with "Big" would sort ahead of "Small" and fill the result, and
    // the p2 check below would fail.
    companion.setVariable("Big", "timers_current_json", proPresenterTimers(129));
    companion.setVariable("Small", "timers_current_json", proPresenterTimers(128));
    const QList<SharedTimerReading> readings = read();
    ASSERT_EQ(readings.size(), 63) << "128 timers are read, then cut to 63";
    for (const SharedTimerReading &reading : readings)
        EXPECT_TRUE(reading.timerID.startsWith(u"p2:"_s));
}

TEST_F(CompanionReader, ACancelledReadFailsWithCancellationAndEndsItsRequests)
{
    companion.setCustomValue("90");
    companion.setConnections({connection(u"c1"_s, u"Ontime"_s, u"getontime-ontime"_s)});
    companion.setVariable("Ontime", "timer_current", "5000");
    // Holding this route stops the read at its last stage, when the manifest and the connection
    // list have already been answered.
    companion.server.hold(CannedCompanion::variablePath("Ontime", "timer_current"));
    CancellationSource cancellation;
    const auto outcome = startCoroutine(reader.read(source, cancellation.token()));
    // Waits until the request has reached the server, so the cancellation hits a read in progress
    // and not one that has yet to start.
    ASSERT_TRUE(processEventsUntil(
        [&] { return companion.server.heldCount(CannedCompanion::variablePath("Ontime", "timer_current")) == 1; }));
    EXPECT_FALSE(outcome->done);
    cancellation.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->error);
    EXPECT_THROW(std::rethrow_exception(outcome->error), Cancelled);
    // The custom value was available to this read, yet cancellation discards it too: the caller
    // gets either a full result or the exception.
    EXPECT_FALSE(outcome->result) << "no partial readings";
    companion.server.release();
}

namespace {

// Adds nothing to the store fixture; TEST_F takes the suite name from the class, so this gives the
// store test a name of its own.
class CompanionStoreRoad : public TimerStoreFixture { };

} // namespace

TEST_F(CompanionStoreRoad, AStoreShowsTheCompanionReadingsThroughThePolledConnection)
{
    CannedCompanion companion(u"192.168.77.3"_s);
    companion.setCustomValue("95");
    companion.setConnections({connection(u"c1"_s, u"Ontime"_s, u"getontime-ontime"_s)});
    companion.setVariable("Ontime", "timer_current", "42000");
    const SharedTimerSource source = makeSource(SharedTimerProvider::companion, companion.server.endpoint());
    seedSources({source});
    // Puts a real provider connection and HTTP reader behind the store, so the readings travel the
    // whole way from the stub server to the snapshots. The lambda uses the fixture's clock and
    // secrets through this, so the fixture must outlive the connections it makes.
    store = newStore(defaults, [this](const SharedTimerSource &s) {
        return std::make_shared<ProviderConnection>(s, &secrets,
            std::make_shared<TimerReadHTTP>(makeTimerSession(clock)), nullptr, nullptr, companionReaderFactory(clock),
            clock);
    });
    store->setActive(true);
    monitors.last()->push(NetworkPathStatus::satisfied);
    ASSERT_TRUE(processEventsUntil([&] { return stateOf(source) == SourceConnection::live; }));
    // Waited for separately, so the lookups below run only once both the custom and the connection
    // snapshot are there.
    ASSERT_TRUE(processEventsUntil([&] { return store->snapshots().size() == 2; }));
    // A snapshot is keyed by the source's UUID text, a colon and the reading's timer id, so the
    // connection timer's key ends in ":c1:current".
    const auto custom = store->snapshot(uuidText(source.id) + u":custom-countdown"_s);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->seconds, 95.0);
    EXPECT_EQ(custom->name, u"Companion countdown"_s);
    EXPECT_TRUE(custom->isFresh(clock.now()));
    const auto ontime = store->snapshot(uuidText(source.id) + u":c1:current"_s);
    ASSERT_TRUE(ontime);
    EXPECT_EQ(ontime->seconds, 42.0);

    // The next poll brings the new value.
    companion.setVariable("Ontime", "timer_current", "41000");
    // Advancing the virtual clock makes the next poll due without a real wait; the loop then
    // processes events until the 41000 milliseconds show as 41 seconds.
    clock.advance(Duration(5));
    ASSERT_TRUE(
        processEventsUntil([&] { return store->snapshot(uuidText(source.id) + u":c1:current"_s)->seconds == 41.0; }));
}
