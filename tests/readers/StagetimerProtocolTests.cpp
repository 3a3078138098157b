/*
 * Checks the functions that read Stagetimer answers and socket packets, build the socket address
 * and login, and apply events to a StagetimerState. The inputs are JSON values and literal
 * packets, and each expectation is either a value or a particular error. The state tests follow
 * the path of a live event: a name and payload go into applyStagetimerEvent, which changes the
 * timers or the playback and reports an outcome. Small helpers build the `data` envelope and
 * reduce timer lists to their ids, so that order and duplicates can be compared in one line.
 */
#include "tests/support/QtPrinters.h"

#include "BuildSettings.h"
#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/StagetimerProtocol.h"
#include "tests/support/SharedTimerErrorOf.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

// A fixed instant instead of the wall clock, so that the sampling moments stored by events can be
// compared exactly.
const Date now = Date::fromReferenceSeconds(800'000'000);

// The timers hold nothing but a text `_id`: a count of 3 gives t0, t1 and t2. The size and order
// tests rely on this numbering.
QJsonArray timerArray(int count, int firstID = 0)
{
    QJsonArray timers;
    for (int index = 0; index < count; ++index)
        timers.append(QJsonObject {{u"_id"_s, u"t"_s + QString::number(firstID + index)}});
    return timers;
}

// QJsonDocument takes only an array or object as its root, so the value is wrapped in an array
// first. A bare 5 is traced as [5], and an Undefined value shows up as null.
std::string traceText(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject withData(const QJsonValue &data)
{
    return QJsonObject {{u"data"_s, data}};
}

// A timer whose `_id` is missing or not a text yields "-" instead of being skipped, so the result
// has one entry per timer and positions stay comparable.
QStringList idsOf(const QList<QJsonObject> &timers)
{
    QStringList ids;
    for (const QJsonObject &timer : timers)
        ids.append(timer.value(u"_id"_s).toString(u"-"_s));
    return ids;
}

} // namespace

// The limit is inclusive, and a list over it is refused as a whole rather than cut to 256. The
// same holds for a single bad element: the valid object ahead of the 3 does not save the answer.
TEST(StagetimerProtocol, CatalogAcceptsUpTo256TimerObjects)
{
    struct Case {
        const char *name;
        QJsonValue answer;
        std::optional<qsizetype> count; // none: refused with `response`
    };
    const Case cases[] = {
        {"256 timers", withData(timerArray(256)), 256},
        {"257 timers", withData(timerArray(257)), std::nullopt},
        {"empty list", withData(QJsonArray {}), 0},
        {"an element that is not an object", withData(QJsonArray {QJsonObject {}, 3}), std::nullopt},
        {"data is an object", withData(QJsonObject {}), std::nullopt},
        {"no data", QJsonObject {{u"timers"_s, timerArray(1)}}, std::nullopt},
        {"answer is an array", timerArray(1), std::nullopt},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // This asks whether a count is expected, not whether it is above zero. The empty list
        // expects 0 and therefore takes the size comparison.
        if (test.count) {
            EXPECT_EQ(stagetimerCatalog(test.answer).size(), *test.count);
        } else {
            // The lambda delays the call until the helper runs it, so the thrown error reaches the
            // helper instead of ending the test.
            EXPECT_EQ(sharedTimerErrorOf([&] { stagetimerCatalog(test.answer); }), SharedTimerError::response);
        }
    }
    // Size alone would not notice reordering, so the ids are compared in sequence as well.
    EXPECT_EQ(idsOf(stagetimerCatalog(withData(timerArray(3)))), (QStringList {u"t0"_s, u"t1"_s, u"t2"_s}));
}

TEST(StagetimerProtocol, StatusIsTheObjectUnderData)
{
    const QJsonObject status {{u"timer_id"_s, u"a"_s}, {u"server_time"_s, 5}};
    EXPECT_EQ(stagetimerStatus(withData(status)), status);
    // The bare `status` is among the refused answers: its fields sit at the top level, and there
    // is no fallback to reading them without the `data` key.
    for (const QJsonValue &answer : {QJsonValue(withData(QJsonArray {})), QJsonValue(withData(QJsonValue::Null)),
             QJsonValue(QJsonObject {}), QJsonValue(status), QJsonValue(u"data"_s)}) {
        SCOPED_TRACE(traceText(answer));
        EXPECT_EQ(sharedTimerErrorOf([&] { stagetimerStatus(answer); }), SharedTimerError::response);
    }
}

// A status is older only if both times are numbers and the candidate's is strictly smaller; equal
// times are not older. Nothing is converted: were true read as 1, the pair 0 and true would count
// as older, and were a missing time read as 0, so would a candidate without one against 6.
TEST(StagetimerProtocol, OlderStatusNeedsBothServerTimes)
{
    struct Case {
        QJsonValue candidate;
        QJsonValue held;
        bool older;
    };
    const Case cases[] = {
        {5, 6, true},
        {6, 6, false},
        {7, 6, false},
        {QJsonValue::Undefined, 6, false},
        {5, QJsonValue::Undefined, false},
        {true, 6, false},
        {u"5"_s, 6, false},
        {0, true, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(traceText(QJsonArray {test.candidate, test.held}));
        QJsonObject candidate, held;
        // Undefined stands for an absent key, so the object is left without `server_time` rather
        // than given a null one.
        if (!test.candidate.isUndefined())
            candidate.insert(u"server_time"_s, test.candidate);
        if (!test.held.isUndefined())
            held.insert(u"server_time"_s, test.held);
        EXPECT_EQ(isOlderStagetimerStatus(candidate, held), test.older);
    }
}

// The name is matched without regard to case, and the first link is used if none matches. The
// choice is made before the url is examined: when the chosen link has no usable url the result is
// empty, even if another link in the list has a good one.
TEST(StagetimerProtocol, BrowserLinkPrefersController)
{
    // `url` is written even when it is null or a number, while an Undefined name leaves the key
    // out. That lets the cases tell a missing name from one of the wrong type.
    const auto link = [](const QJsonValue &name, const QJsonValue &url) {
        QJsonObject object {{u"url"_s, url}};
        if (!name.isUndefined())
            object.insert(u"name"_s, name);
        return object;
    };
    struct Case {
        const char *name;
        QJsonValue answer;
        // Empty means no link and no exception. Unlike the catalog and the status, a malformed
        // answer is not an error here; a throw would fail the test.
        std::optional<QString> url;
    };
    const Case cases[] = {
        {"controller in capitals after a viewer",
            withData(QJsonArray {
                link(u"Viewer"_s, u"https://v.example/1"_s), link(u"CONTROLLER"_s, u"https://c.example/2"_s)}),
            u"https://c.example/2"_s},
        {"no controller takes the first",
            withData(
                QJsonArray {link(u"Viewer"_s, u"https://v.example/1"_s), link(u"Agenda"_s, u"https://a.example/2"_s)}),
            u"https://v.example/1"_s},
        {"a name that is not a text never matches",
            withData(
                QJsonArray {link(QJsonValue::Undefined, u"https://v.example/1"_s), link(7, u"https://c.example/2"_s)}),
            u"https://v.example/1"_s},
        {"a first link without a text url",
            withData(QJsonArray {link(u"Viewer"_s, 5), link(u"Agenda"_s, u"https://a.example/2"_s)}), std::nullopt},
        {"a chosen controller without a text url",
            withData(QJsonArray {link(u"Viewer"_s, u"https://v.example/1"_s), link(u"controller"_s, QJsonValue::Null)}),
            std::nullopt},
        {"a url that is not absolute", withData(QJsonArray {link(u"controller"_s, u"/room/1"_s)}), std::nullopt},
        {"empty list", withData(QJsonArray {}), std::nullopt},
        {"a list with a non-object", withData(QJsonArray {link(u"controller"_s, u"https://c.example/2"_s), 1}),
            std::nullopt},
        {"data is an object", withData(link(u"controller"_s, u"https://c.example/2"_s)), std::nullopt},
        {"answer is not an object", QJsonArray {link(u"controller"_s, u"https://c.example/2"_s)}, std::nullopt},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const std::optional<URL> url = stagetimerBrowserLink(test.answer);
        // Turning the URL into an optional text compares presence and content in one step and
        // prints both sides on failure.
        EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, test.url);
    }
}

// The scheme follows the base (http to ws, https to wss), host and port are kept, and socket.io/
// is added to the base path. With or without a slash at its end, /api/v1 must give the same path.
TEST(StagetimerProtocol, SocketURLFollowsTheAPIBase)
{
    const QString cloud = QString::fromUtf8(build::stagetimerCloudHost);
    struct Case {
        QString endpoint;
        QString scheme;
        QString host;
        // QUrl::port() returns -1 when the URL names no port, so the cloud case expects that no
        // default port is filled in.
        int port;
        QString path;
    };
    const Case cases[] = {
        {u"https://"_s + cloud + u"/v1"_s, u"wss"_s, cloud, -1, u"/v1/socket.io/"_s},
        {u"http://192.168.77.5:3000/api/v1"_s, u"ws"_s, u"192.168.77.5"_s, 3000, u"/api/v1/socket.io/"_s},
        {u"http://192.168.77.5:3000/api/v1/"_s, u"ws"_s, u"192.168.77.5"_s, 3000, u"/api/v1/socket.io/"_s},
        {u"http://[::1]:3000/v1"_s, u"ws"_s, u"::1"_s, 3000, u"/v1/socket.io/"_s},
        {u"https://192.168.77.5:8443/v1?x=1"_s, u"wss"_s, u"192.168.77.5"_s, 8443, u"/v1/socket.io/"_s},
        // A base without a path gets no double slash, which would read as an authority.
        {u"http://192.168.77.5:3000"_s, u"ws"_s, u"192.168.77.5"_s, 3000, u"/socket.io/"_s},
        {u"http://192.168.77.5:3000/"_s, u"ws"_s, u"192.168.77.5"_s, 3000, u"/socket.io/"_s},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.endpoint.toStdString());
        const QUrl url = stagetimerSocketURL(URL::fromText(test.endpoint).value());
        EXPECT_EQ(url.scheme(), test.scheme);
        EXPECT_EQ(url.host(), test.host);
        EXPECT_EQ(url.port(), test.port);
        EXPECT_EQ(url.path(), test.path);
        const auto items = QUrlQuery(url).queryItems();
        // Comparing the full list fixes the order and admits no further items, so the x=1 of the
        // 8443 base must not survive.
        EXPECT_EQ(items, (QList<std::pair<QString, QString>> {{u"EIO"_s, u"4"_s}, {u"transport"_s, u"websocket"_s}}));
    }
    // The percent sign before an IPv6 zone has to stay encoded as %25. The whole text is compared
    // because host() alone would not show how it is written.
    EXPECT_EQ(stagetimerSocketURL(URL::fromText(u"http://[fe80::1%25eth0]:3000/v1"_s).value()).toString(),
        u"ws://[fe80::1%25eth0]:3000/v1/socket.io/?EIO=4&transport=websocket"_s);
    // Neither an empty URL nor a file URL gives a host to connect to; both are refused as a wrong
    // address, not as a wrong response.
    EXPECT_EQ(sharedTimerErrorOf([] { stagetimerSocketURL(URL()); }), SharedTimerError::address);
    EXPECT_EQ(sharedTimerErrorOf([] { stagetimerSocketURL(URL::fromText(u"file:/v1"_s).value()); }),
        SharedTimerError::address);
}

// The leading digits alone decide, and the rest of the packet is not validated. A 4 needs its
// second digit: 41, 42 and 44 have meanings of their own, while 40, 43 and a lone 4 are ignored.
// Nothing is trimmed, so a space before the 0 makes the packet ignored, and an empty packet is
// ignored without an error.
TEST(StagetimerProtocol, PacketsAreClassifiedByTheirBeginning)
{
    const std::pair<const char *, StagetimerPacket> cases[] = {
        {"0{\"sid\":\"x\",\"pingInterval\":25000}", StagetimerPacket::open},
        {"2", StagetimerPacket::ping},
        {"2probe", StagetimerPacket::ping},
        {"44{\"message\":\"no room\"}", StagetimerPacket::connectError},
        {"42[\"timers_changed\"]", StagetimerPacket::event},
        {"41", StagetimerPacket::closed},
        {"1", StagetimerPacket::closed},
        {"40{\"sid\":\"y\"}", StagetimerPacket::ignored},
        {"3", StagetimerPacket::ignored},
        {"6", StagetimerPacket::ignored},
        {"4", StagetimerPacket::ignored},
        {"43[]", StagetimerPacket::ignored},
        {"", StagetimerPacket::ignored},
        {" 0", StagetimerPacket::ignored},
    };
    for (const auto &[packet, kind] : cases) {
        SCOPED_TRACE(packet);
        EXPECT_EQ(classifyStagetimerPacket(QString::fromUtf8(packet)), kind);
    }
}

TEST(StagetimerProtocol, LoginAndPongPackets)
{
    const QString login = stagetimerLoginPacket(u"ROOM-\u00E9"_s, u"key \"1\""_s);
    // Fatal, because the next check cuts off exactly two characters and would parse nonsense after
    // any other prefix.
    ASSERT_TRUE(login.startsWith(u"40{"_s));
    // Parsing the body back keeps the check independent of key order and of the way characters are
    // escaped. The quotes in the key and the accented letter in the room would break a packet
    // built by plain concatenation.
    EXPECT_EQ(json::parse(login.mid(2).toUtf8()),
        QJsonValue(QJsonObject {{u"room_id"_s, u"ROOM-\u00E9"_s}, {u"api_key"_s, u"key \"1\""_s}}));

    // The pong swaps the leading digit and echoes what follows, so a probe is answered with its
    // own text. An empty ping still gives a bare 3.
    EXPECT_EQ(stagetimerPongPacket(u"2"), u"3"_s);
    EXPECT_EQ(stagetimerPongPacket(u"2probe"), u"3probe"_s);
    EXPECT_EQ(stagetimerPongPacket(u""), u"3"_s);
}

TEST(StagetimerProtocol, EventIsATwoElementArrayNamedByText)
{
    const StagetimerEvent event = parseStagetimerEvent(u"42[\"playback_status\",{\"running\":true}]");
    EXPECT_EQ(event.name, u"playback_status"_s);
    EXPECT_EQ(event.payload, QJsonValue(QJsonObject {{u"running"_s, true}}));
    EXPECT_EQ(parseStagetimerEvent(u"42[\"timers_changed\",null]").payload, QJsonValue(QJsonValue::Null));

    // An event without a payload is the same event with a null payload.
    for (const char16_t *packet : {u"42[\"timers_changed\"]", u"42[\"playback_status\"]"}) {
        SCOPED_TRACE(QString::fromUtf16(packet).toStdString());
        const StagetimerEvent bare = parseStagetimerEvent(packet);
        const QString text = QString::fromUtf16(packet);
        // Chopping the closing bracket and adding the null turns 42["timers_changed"] into
        // 42["timers_changed",null], so both spellings of one event are compared.
        const StagetimerEvent withNull = parseStagetimerEvent(text.chopped(1) + u",null]"_s);
        EXPECT_EQ(bare.name, withNull.name);
        EXPECT_EQ(bare.payload, QJsonValue(QJsonValue::Null));
        EXPECT_EQ(bare.payload, withNull.payload);
    }

    // These bodies are valid JSON of the wrong shape: not an array, empty, too long, or with a
    // name that is not a text. They raise a response error, while broken JSON below raises a
    // decoding error, so a caller has to expect both kinds.
    for (const char16_t *packet :
        {u"42{\"name\":\"x\"}", u"42[\"a\",1,2]", u"42[1,{}]", u"42\"current_timer\"", u"42[]"}) {
        SCOPED_TRACE(QString::fromUtf16(packet).toStdString());
        EXPECT_EQ(sharedTimerErrorOf([&] { parseStagetimerEvent(packet); }), SharedTimerError::response);
    }
    // Cut short, empty after the prefix, and followed by stray text: each fails in the JSON parser
    // before the shape is looked at.
    for (const char16_t *packet : {u"42[\"current_timer\",{\"_id\":", u"42", u"42[\"a\",1] x"}) {
        SCOPED_TRACE(QString::fromUtf16(packet).toStdString());
        EXPECT_THROW(parseStagetimerEvent(packet), json::DecodingError);
    }
}

// The held status has server time 6, so 5 is dropped while 6 and 7 are stored. A payload without a
// server time cannot be shown to be older and is stored too. A payload that is not an object
// changes nothing and is reported as other.
TEST(StagetimerProtocol, PlaybackStatusReplacesUnlessOlder)
{
    const Date earlier = now - Duration(10);
    const QJsonObject held {{u"timer_id"_s, u"a"_s}, {u"server_time"_s, 6}};
    struct Case {
        QJsonValue payload;
        StagetimerEventOutcome outcome;
    };
    const Case cases[] = {
        {QJsonObject {{u"server_time"_s, 5}}, StagetimerEventOutcome::staleDropped},
        {QJsonObject {{u"server_time"_s, 6}}, StagetimerEventOutcome::statusStored},
        {QJsonObject {{u"server_time"_s, 7}}, StagetimerEventOutcome::statusStored},
        {QJsonObject {{u"timer_id"_s, u"b"_s}}, StagetimerEventOutcome::statusStored},
        {QJsonArray {}, StagetimerEventOutcome::other},
        {QJsonValue::Null, StagetimerEventOutcome::other},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(traceText(test.payload));
        StagetimerState state {{}, held, earlier};
        EXPECT_EQ(applyStagetimerEvent({u"playback_status"_s, test.payload}, state, now), test.outcome);
        const bool stored = test.outcome == StagetimerEventOutcome::statusStored;
        // The payload replaces the held status outright and is not merged: after one with only
        // `server_time` 7, the held `timer_id` is gone.
        EXPECT_EQ(state.playback, stored ? test.payload.toObject() : held);
        // The sampling moment moves only together with the playback. A dropped status must not
        // make the held one look freshly received.
        EXPECT_EQ(state.playbackSampledAt, stored ? now : earlier);
    }
}

// Every entry with the payload's id is removed before the payload is appended. From a, b, -, a, -,
// c the payload a leaves b, -, -, c, a. Entries without a text id never match, and a payload
// without one is not added.
TEST(StagetimerProtocol, CurrentTimerReplacesAtTheEnd)
{
    const QJsonObject noID {{u"name"_s, u"loose"_s}};
    const QJsonObject numberID {{u"_id"_s, 1}};
    struct Case {
        const char *name;
        QJsonValue payload;
        QStringList ids; // after the event; "-" marks a timer without a text "_id"
    };
    const Case cases[] = {
        {"duplicates leave one copy at the end", QJsonObject {{u"_id"_s, u"a"_s}, {u"name"_s, u"new"_s}},
            {u"b"_s, u"-"_s, u"-"_s, u"c"_s, u"a"_s}},
        {"unknown id is appended", QJsonObject {{u"_id"_s, u"z"_s}},
            {u"a"_s, u"b"_s, u"-"_s, u"a"_s, u"-"_s, u"c"_s, u"z"_s}},
        {"id compared exactly", QJsonObject {{u"_id"_s, u"A"_s}},
            {u"a"_s, u"b"_s, u"-"_s, u"a"_s, u"-"_s, u"c"_s, u"A"_s}},
        {"no id changes nothing", noID, {u"a"_s, u"b"_s, u"-"_s, u"a"_s, u"-"_s, u"c"_s}},
        {"number id changes nothing", numberID, {u"a"_s, u"b"_s, u"-"_s, u"a"_s, u"-"_s, u"c"_s}},
        {"not an object changes nothing", u"a"_s, {u"a"_s, u"b"_s, u"-"_s, u"a"_s, u"-"_s, u"c"_s}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        StagetimerState state;
        state.timers = {QJsonObject {{u"_id"_s, u"a"_s}}, QJsonObject {{u"_id"_s, u"b"_s}}, noID,
            QJsonObject {{u"_id"_s, u"a"_s}, {u"name"_s, u"copy"_s}}, numberID, QJsonObject {{u"_id"_s, u"c"_s}}};
        EXPECT_EQ(applyStagetimerEvent({u"current_timer"_s, test.payload}, state, now), StagetimerEventOutcome::other);
        EXPECT_EQ(idsOf(state.timers), test.ids);
        // Only an accepted payload ends up last. Comparing the whole object shows that the new
        // timer was stored as it came, without fields of the old copies.
        if (test.payload.isObject() && test.payload.toObject().value(u"_id"_s).isString()) {
            EXPECT_EQ(state.timers.last(), test.payload.toObject());
        }
        EXPECT_EQ(state.playbackSampledAt, std::nullopt);
    }
}

TEST(StagetimerProtocol, CurrentTimerKeepsAtMost256Timers)
{
    StagetimerState state;
    // Starts exactly at the limit, so the two events below differ only in whether their id is
    // already present.
    state.timers = stagetimerCatalog(withData(timerArray(256)));
    // t5 is replaced, so the size stays at 256 and t0 must survive. Trimming before the old t5 is
    // removed would wrongly drop t0.
    applyStagetimerEvent({u"current_timer"_s, QJsonObject {{u"_id"_s, u"t5"_s}}}, state, now);
    ASSERT_EQ(state.timers.size(), 256);
    EXPECT_EQ(idsOf(state.timers).first(), u"t0"_s);

    // An unknown id would make 257 timers, so the first entry, t0, gives way and t1 leads the
    // list.
    applyStagetimerEvent({u"current_timer"_s, QJsonObject {{u"_id"_s, u"new"_s}}}, state, now);
    ASSERT_EQ(state.timers.size(), 256);
    EXPECT_EQ(idsOf(state.timers).first(), u"t1"_s) << "the oldest timer makes room";
    EXPECT_EQ(idsOf(state.timers).last(), u"new"_s);
}

TEST(StagetimerProtocol, OtherEventsOnlyReport)
{
    StagetimerState state;
    state.timers = {QJsonObject {{u"_id"_s, u"a"_s}}};
    const StagetimerState before = state;
    EXPECT_EQ(applyStagetimerEvent({u"timers_changed"_s, QJsonValue::Null}, state, now),
        StagetimerEventOutcome::timersChanged);
    EXPECT_EQ(applyStagetimerEvent({u"message"_s, QJsonObject {{u"_id"_s, u"b"_s}}}, state, now),
        StagetimerEventOutcome::other);
    // Event names are compared exactly. With no status held, this payload would have been stored
    // if letter case were ignored.
    EXPECT_EQ(applyStagetimerEvent({u"Playback_Status"_s, QJsonObject {}}, state, now), StagetimerEventOutcome::other);
    EXPECT_EQ(state.timers, before.timers);
    EXPECT_EQ(state.playback, before.playback);
    EXPECT_EQ(state.playbackSampledAt, std::nullopt);
}
