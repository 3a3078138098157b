/*
 * Tests how Capacitimer JSON becomes values, with no network involved. readCapacitimerTimer
 * combines the settings and timer objects into a reading, and applyCapacitimerMessage replaces one
 * of those two objects from a pushed message. For the socket, capacitimerWebSocketPort chooses a
 * port without judging its range, and capacitimerSocketURL then refuses an unusable one. The kinds
 * of failure are kept apart: response for JSON of the wrong shape, json::DecodingError for bytes
 * that are not JSON, and address for a bad port or host.
 */
#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/CapacitimerReading.h"
#include "tests/support/MakeReading.h"
#include "tests/support/SharedTimerErrorOf.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

const QUuid sourceID = QUuid::createUuid();
// A fixed moment, so that whole readings can be compared for equality.
const Date now = Date::fromReferenceSeconds(800'000'000);

// An undefined value leaves its key out, while null is inserted as null. The tables can therefore
// tell a missing field from a null one.
QJsonObject timer(const QJsonValue &remaining, const QJsonValue &running, const QJsonValue &paused)
{
    QJsonObject object;
    for (const auto &[key, value] : {std::pair {u"timeRemaining"_s, remaining}, std::pair {u"isRunning"_s, running},
             std::pair {u"isPaused"_s, paused}}) {
        if (!value.isUndefined())
            object.insert(key, value);
    }
    return object;
}

// Takes any JSON value and not just text, so that a direction of the wrong type can be tested too.
QJsonObject direction(const QJsonValue &value)
{
    return {{u"timerDirection"_s, value}};
}

QByteArray compact(const QJsonValue &value)
{
    return json::write(value);
}

QUrl socketURL(const QString &endpoint, qint64 port)
{
    return capacitimerSocketURL(URL::fromText(endpoint).value(), port);
}

} // namespace

// The paused flag is looked at before the running flag, and with neither set the timer is stopped.
// Overtime needs a running countdown below zero: -4.5 running is overtime as a countdown but plain
// running as a count-up. Only the exact text "countup" selects the elapsed metric; anything else,
// even missing settings, is a countdown. Extrapolation is on for running and overtime alone.
TEST(CapacitimerTimer, StateMetricAndExtrapolationFollowFlagsAndDirection)
{
    struct Case {
        const char *name;
        QJsonObject settings;
        QJsonObject timer;
        SharedTimerMetric metric;
        SharedTimerState state;
        bool extrapolate;
    };
    const Case cases[] = {
        {"countdown running", direction(u"countdown"_s), timer(300, true, false), SharedTimerMetric::remaining,
            SharedTimerState::running, true},
        {"countdown at zero still runs", direction(u"countdown"_s), timer(0, true, false), SharedTimerMetric::remaining,
            SharedTimerState::running, true},
        {"countdown below zero runs over", direction(u"countdown"_s), timer(-4.5, true, false),
            SharedTimerMetric::remaining, SharedTimerState::overtime, true},
        {"count-up below zero is never overtime", direction(u"countup"_s), timer(-4.5, true, false),
            SharedTimerMetric::elapsed, SharedTimerState::running, true},
        {"direction is matched exactly", direction(u"countUp"_s), timer(-1, true, false), SharedTimerMetric::remaining,
            SharedTimerState::overtime, true},
        {"non-text direction is a countdown", direction(true), timer(-1, true, false), SharedTimerMetric::remaining,
            SharedTimerState::overtime, true},
        {"no settings is a countdown", {}, timer(-1, true, false), SharedTimerMetric::remaining,
            SharedTimerState::overtime, true},
        {"paused while running", {}, timer(-1, true, true), SharedTimerMetric::remaining, SharedTimerState::paused,
            false},
        {"paused only", direction(u"countup"_s), timer(12, false, true), SharedTimerMetric::elapsed,
            SharedTimerState::paused, false},
        {"neither", {}, timer(-1, false, false), SharedTimerMetric::remaining, SharedTimerState::stopped, false},
        {"neither, counting up", direction(u"countup"_s), timer(5, false, false), SharedTimerMetric::elapsed,
            SharedTimerState::stopped, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const SharedTimerReading reading = readCapacitimerTimer(sourceID, now, test.settings, test.timer);
        EXPECT_EQ(reading.metric, test.metric);
        EXPECT_EQ(reading.state, test.state);
        EXPECT_EQ(reading.extrapolate, test.extrapolate);
        // The seconds pass through unchanged, sign and fraction included, whatever the state.
        EXPECT_EQ(reading.seconds, test.timer.value(u"timeRemaining"_s).toDouble());
    }
}

TEST(CapacitimerTimer, ReadingCarriesTheFixedFields)
{
    QJsonObject polled = timer(90.25, true, false);
    // The title in the reading is fixed, so a title sent by the server must not show up in it.
    polled.insert(u"title"_s, u"ignored"_s);
    const SharedTimerReading reading = readCapacitimerTimer(sourceID, now, direction(u"countdown"_s), polled);

    // The whole reading is compared, so a field that the reader starts to fill differently fails
    // here even if no line below names it.
    SharedTimerReading expected = makeReading(sourceID, u"main"_s, 90.25, now);
    expected.title = u"Timer"_s;
    expected.rate = 1.0;
    expected.extrapolate = true;
    expected.capabilities
        = {SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::reset, SharedTimerAction::adjust};
    expected.available = true;
    EXPECT_EQ(reading, expected);
    EXPECT_TRUE(reading.isValid());
}

TEST(CapacitimerTimer, UnusableTimerFailsWithResponse)
{
    // timer() drops undefined values, so this stands for a key that is not there.
    const QJsonValue missing = QJsonValue::Undefined;
    // No field is converted from another type. The seconds must be a finite number, so "120" and
    // true fail, and the flags must be real booleans, so 1, 0 and "true" fail. The settings are
    // left empty, which is allowed, so the timer alone causes each failure.
    const QJsonObject cases[] = {
        timer(u"120"_s, true, false),
        timer(missing, true, false),
        timer(QJsonValue::Null, true, false),
        timer(true, true, false),
        timer(std::numeric_limits<double>::infinity(), true, false),
        timer(QJsonArray {120}, true, false),
        timer(120, missing, false),
        timer(120, u"true"_s, false),
        timer(120, 1, false),
        timer(120, true, missing),
        timer(120, true, QJsonValue::Null),
        timer(120, true, 0),
        {},
    };
    for (const QJsonObject &test : cases) {
        SCOPED_TRACE(QJsonDocument(test).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(
            sharedTimerErrorOf([&] { readCapacitimerTimer(sourceID, now, {}, test); }), SharedTimerError::response);
    }
}

// There are three kinds of result. Without an object in data the result is empty, even for a known
// type; with one, an unknown or missing type gives other. Both leave the state alone. A known type
// replaces its own object and leaves the other one as it was.
TEST(CapacitimerMessage, TypeDecidesWhatIsReplaced)
{
    const CapacitimerState initial {direction(u"countdown"_s), timer(300, true, false)};
    // A whole new object, not merged into the old one.
    const QJsonObject newTimer {{u"timeRemaining"_s, 42}};
    const QJsonObject newSettings = direction(u"countup"_s);
    struct Case {
        const char *name;
        QByteArray message;
        std::optional<CapacitimerUpdate> update;
        CapacitimerState after;
    };
    const Case cases[] = {
        {"timer update", compact(QJsonObject {{u"type"_s, u"timer-update"_s}, {u"data"_s, newTimer}}),
            CapacitimerUpdate::timer, {initial.settings, newTimer}},
        {"settings update", compact(QJsonObject {{u"type"_s, u"settings-update"_s}, {u"data"_s, newSettings}}),
            CapacitimerUpdate::settings, {newSettings, initial.timer}},
        {"empty timer object", R"({"type":"timer-update","data":{}})", CapacitimerUpdate::timer,
            {initial.settings, {}}},
        {"unknown type", R"({"type":"message-update","data":{"timeRemaining":1}})", CapacitimerUpdate::other, initial},
        {"type is matched exactly", R"({"type":"Timer-Update","data":{}})", CapacitimerUpdate::other, initial},
        {"no type", R"({"data":{}})", CapacitimerUpdate::other, initial},
        {"non-text type", R"({"type":1,"data":{}})", CapacitimerUpdate::other, initial},
        {"no data", R"({"type":"timer-update"})", std::nullopt, initial},
        {"null data", R"({"type":"timer-update","data":null})", std::nullopt, initial},
        {"array data", R"({"type":"timer-update","data":[{"timeRemaining":1}]})", std::nullopt, initial},
        {"text data", R"({"type":"settings-update","data":"{}"})", std::nullopt, initial},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh copy for each case, so that one replacement cannot leak into the next.
        CapacitimerState state = initial;
        EXPECT_EQ(applyCapacitimerMessage(test.message, state), test.update);
        EXPECT_EQ(state.settings, test.after.settings);
        EXPECT_EQ(state.timer, test.after.timer);
    }
}

TEST(CapacitimerMessage, MalformedMessagesThrowAndKeepState)
{
    const CapacitimerState initial {direction(u"countup"_s), timer(5, false, false)};
    CapacitimerState state = initial;
    // Compares both objects, because a message that throws must not leave half an update behind.
    const auto expectUnchanged = [&] {
        EXPECT_EQ(state.settings, initial.settings);
        EXPECT_EQ(state.timer, initial.timer);
    };

    QByteArray atLimit = R"({"type":"timer-update","data":{}})";
    // Spaces after the closing brace are legal JSON, so the padded message still decodes at
    // exactly the limit. One more space must then fail because of the size and nothing else.
    atLimit.append(QByteArray(capacitimerMessageLimit - atLimit.size(), ' '));
    EXPECT_EQ(applyCapacitimerMessage(atLimit, state), CapacitimerUpdate::timer);
    // The accepted message has just replaced the timer with an empty object, so the state is put
    // back before the checks for no change.
    state = initial;
    EXPECT_EQ(sharedTimerErrorOf([&] { applyCapacitimerMessage(atLimit + ' ', state); }), SharedTimerError::response);
    expectUnchanged();

    // These are valid JSON but not objects at the top level, so they fail with response and not
    // with a decoding error.
    for (const QByteArray &bytes : {QByteArray("[{\"type\":\"timer-update\",\"data\":{}}]"), QByteArray("42"),
             QByteArray("\"timer-update\""), QByteArray("null")}) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(sharedTimerErrorOf([&] { applyCapacitimerMessage(bytes, state); }), SharedTimerError::response);
        expectUnchanged();
    }
    // These do not decode at all: plain text, an object without its last brace, and no bytes. They
    // throw a different type from the cases above, so code that applies messages has to expect
    // both.
    for (const QByteArray &bytes :
        {QByteArray("not json"), QByteArray(R"({"type":"timer-update","data":{})"), QByteArray("")}) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_THROW(applyCapacitimerMessage(bytes, state), json::DecodingError);
        expectUnchanged();
    }
}

TEST(CapacitimerSocket, PortComesFromSourceThenStatusThenDefault)
{
    const auto status = [](const QJsonValue &wsPort) {
        return std::optional<QJsonValue>(QJsonObject {{u"wsPort"_s, wsPort}});
    };
    struct Case {
        const char *name;
        std::optional<int> sourcePort;
        std::optional<QJsonValue> serverStatus;
        qint64 port;
    };
    // A status port counts only if it is a whole number that fits 64 bits; 4000.5 falls back to
    // 3001. The limits are uneven: 2^63 is one past the largest qint64 and falls back, while -2^63
    // fits and is kept. As a double the largest qint64 rounds up to 2^63, so an upper check that
    // allowed equality would let it through.
    const Case cases[] = {
        {"source wins over status", 3100, status(4000), 3100},
        {"source without status", 3100, std::nullopt, 3100},
        {"status port", std::nullopt, status(4000), 4000},
        {"no status", std::nullopt, std::nullopt, 3001},
        {"status without wsPort", std::nullopt, QJsonObject {{u"port"_s, 4000}}, 3001},
        {"status not an object", std::nullopt, QJsonArray {4000}, 3001},
        {"wsPort as text", std::nullopt, status(u"4000"_s), 3001},
        {"wsPort true", std::nullopt, status(true), 3001},
        {"wsPort null", std::nullopt, status(QJsonValue::Null), 3001},
        {"wsPort with a fraction", std::nullopt, status(4000.5), 3001},
        {"wsPort beyond 64 bits", std::nullopt, status(9'223'372'036'854'775'808.0), 3001},
        {"wsPort at the 64-bit floor", std::nullopt, status(-9'223'372'036'854'775'808.0),
            std::numeric_limits<qint64>::min()},
        // Out-of-range whole numbers are kept here, so the address check can refuse them.
        {"wsPort 0", std::nullopt, status(0), 0},
        {"wsPort 70000", std::nullopt, status(70000), 70000},
        {"wsPort negative", std::nullopt, status(-1), -1},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(capacitimerWebSocketPort(test.sourcePort, test.serverStatus), test.port);
    }
}

TEST(CapacitimerSocket, URLUsesEndpointHostChosenPortAndRootPath)
{
    struct Case {
        QString endpoint;
        qint64 port;
        QString url;
        QString host;
    };
    const Case cases[] = {
        {u"http://192.168.77.1:80"_s, 3001, u"ws://192.168.77.1:3001/"_s, u"192.168.77.1"_s},
        {u"https://192.168.77.1:443"_s, 3001, u"wss://192.168.77.1:3001/"_s, u"192.168.77.1"_s},
        {u"http://192.168.77.1:8080/api?x=1"_s, 1, u"ws://192.168.77.1:1/"_s, u"192.168.77.1"_s},
        {u"http://stage.local:80"_s, 65535, u"ws://stage.local:65535/"_s, u"stage.local"_s},
        {u"https://[fd00::5]:80"_s, 3100, u"wss://[fd00::5]:3100/"_s, u"fd00::5"_s},
        {u"http://[fe80::1%25en0]:80"_s, 3001, u"ws://[fe80::1%25en0]:3001/"_s, u"fe80::1%en0"_s},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.endpoint.toStdString());
        const QUrl url = socketURL(test.endpoint, test.port);
        // The full encoding keeps the %25 before an IPv6 zone name, whereas host() below returns
        // it decoded as a plain % and without the brackets.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), test.url);
        EXPECT_EQ(url.host(), test.host);
        EXPECT_EQ(url.port(), test.port);
        EXPECT_FALSE(url.hasQuery());
    }
}

TEST(CapacitimerSocket, PortOutsideRangeOrNoHostFailsWithAddress)
{
    // The range has to be checked on the 64-bit value. Narrowed to 16 bits first, -1 would turn
    // into 65535 and pass as a valid port.
    for (const qint64 port : {qint64(0), qint64(65536), qint64(-1), qint64(1) << 32}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(sharedTimerErrorOf([&] { socketURL(u"http://192.168.77.1:80"_s, port); }), SharedTimerError::address);
    }
    // The port is a good one here, so the missing host alone causes the failure.
    EXPECT_EQ(sharedTimerErrorOf([] { capacitimerSocketURL(URL(), 3001); }), SharedTimerError::address);

    // The status's out-of-range ports reach the address check and stop there.
    for (const int wsPort : {0, 70000}) {
        SCOPED_TRACE(wsPort);
        // Joins the two steps: the chooser hands 0 and 70000 on unchanged instead of falling back
        // to 3001, and building the URL refuses them.
        const qint64 port = capacitimerWebSocketPort(std::nullopt, QJsonObject {{u"wsPort"_s, wsPort}});
        EXPECT_EQ(sharedTimerErrorOf([&] { socketURL(u"http://192.168.77.1:80"_s, port); }), SharedTimerError::address);
    }
}
