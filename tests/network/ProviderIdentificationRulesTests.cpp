/*
 * Feeds JSON answers of five timer providers to their identify functions and checks the text or
 * identity that comes back, or that none does. Each test starts from an accepted answer and runs
 * through a table of rows that edit it. The edits are Change functions made by set, removing and
 * inside, and changed applies them to a copy. A failed row is named by SCOPED_TRACE and the loop
 * goes on.
 */
#include "tests/support/QtPrinters.h"

#include "network/ProviderIdentificationRules.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

using Change = std::function<void(QJsonObject &)>;

// Takes the object by value, so the edit falls on a copy and the fixture stays as it was for the
// next row.
QJsonObject changed(QJsonObject object, const Change &change)
{
    change(object);
    return object;
}

Change set(const QString &key, const QJsonValue &value)
{
    // Captured by copy, as the returned function can outlive the arguments it was made from.
    return [key, value](QJsonObject &object) { object.insert(key, value); };
}

// A missing key is not the same as a null one: Ontime's current may be null but not absent.
Change removing(const QString &key)
{
    return [key](QJsonObject &object) { object.remove(key); };
}

// Changes the object under `key` (an object in the fixture).
Change inside(const QString &key, const Change &change)
{
    // QJsonObject::value gives a copy, so the edited inner object has to be inserted again or the
    // edit would be lost. The change is captured by copy, because nesting passes a temporary that
    // is gone when the function runs.
    return [key, change](QJsonObject &object) { object.insert(key, changed(object.value(key).toObject(), change)); };
}

// The name has spaces around it, so the rows that expect Stage Left also check the trimming.
QJsonObject proPresenterVersion()
{
    return QJsonObject {{u"name"_s, u"  Stage Left "_s}, {u"platform"_s, u"mac"_s}, {u"os_version"_s, u"14.5.0"_s},
        {u"host_description"_s, u"ProPresenter 18.2"_s}, {u"api_version"_s, u"v1"_s}};
}

// n fills the last two digits of the UUID, padded with a zero, so 7 and 107 both end in 07. An
// even n allows overrun and an odd one doesn't.
QJsonObject proPresenterTimer(int n)
{
    return QJsonObject {
        {u"id"_s,
            QJsonObject {{u"uuid"_s, u"E621E1F8-C36C-495A-93FC-0C247A3E6E%1"_s.arg(n % 100, 2, 10, QLatin1Char('0'))},
                {u"name"_s, u"Timer %1"_s.arg(n)}, {u"index"_s, n}}},
        {u"allows_overrun"_s, n % 2 == 0}, {u"countdown"_s, QJsonObject {{u"duration"_s, 300}}}};
}

// 128 timers run from 0 to 127, so the last 28 repeat the UUIDs of the first 28. That list must
// still pass, so a rule asking for distinct UUIDs would break the test.
QJsonArray proPresenterTimers(int count)
{
    QJsonArray timers;
    for (int n = 0; n < count; ++n)
        timers.append(proPresenterTimer(n));
    return timers;
}

} // namespace

// One bad timer is enough to refuse the whole list. The computer name is treated more leniently:
// with a line break, at 256 bytes or as a number it is left out, and the description stays.
TEST(ProviderIdentificationRules, ProPresenter)
{
    // "ProPresenter " has 13 characters, so 87 more make 100, which passes, and 88 make 101, which
    // doesn't. An overrun flag of 1 counts as a Boolean but 2 does not. Only a count of 1 takes
    // the singular, so an empty list gives "0 named timers".
    const struct {
        const char *name;
        QJsonValue version;
        QJsonArray timers;
        std::optional<ProPresenterIdentity> expected;
    } cases[] = {
        {"three timers", proPresenterVersion(), proPresenterTimers(3),
            ProPresenterIdentity {u"ProPresenter 18.2 \u00B7 3 named timers"_s, u"Stage Left"_s}},
        {"one timer", proPresenterVersion(), proPresenterTimers(1),
            ProPresenterIdentity {u"ProPresenter 18.2 \u00B7 1 named timer"_s, u"Stage Left"_s}},
        {"no timers", proPresenterVersion(), {},
            ProPresenterIdentity {u"ProPresenter 18.2 \u00B7 0 named timers"_s, u"Stage Left"_s}},
        {"128 timers", proPresenterVersion(), proPresenterTimers(128),
            ProPresenterIdentity {u"ProPresenter 18.2 \u00B7 128 named timers"_s, u"Stage Left"_s}},
        {"129 timers", proPresenterVersion(), proPresenterTimers(129), std::nullopt},
        {"a timer without allows_overrun", proPresenterVersion(),
            {proPresenterTimer(0), changed(proPresenterTimer(1), removing(u"allows_overrun"_s))}, std::nullopt},
        {"allows_overrun as 1", proPresenterVersion(), {changed(proPresenterTimer(1), set(u"allows_overrun"_s, 1))},
            ProPresenterIdentity {u"ProPresenter 18.2 \u00B7 1 named timer"_s, u"Stage Left"_s}},
        {"allows_overrun as 2", proPresenterVersion(), {changed(proPresenterTimer(1), set(u"allows_overrun"_s, 2))},
            std::nullopt},
        {"a timer uuid that is no UUID", proPresenterVersion(),
            {changed(proPresenterTimer(1), inside(u"id"_s, set(u"uuid"_s, u"timer"_s)))}, std::nullopt},
        {"a timer without a name", proPresenterVersion(),
            {changed(proPresenterTimer(1), inside(u"id"_s, removing(u"name"_s)))}, std::nullopt},
        {"a timer that is not an object", proPresenterVersion(), {u"timer"_s}, std::nullopt},
        {"api_version v2", changed(proPresenterVersion(), set(u"api_version"_s, u"v2"_s)), proPresenterTimers(1),
            std::nullopt},
        {"a 101-character host description",
            changed(proPresenterVersion(), set(u"host_description"_s, u"ProPresenter "_s + QString(88, u'x'))),
            proPresenterTimers(1), std::nullopt},
        {"a 100-character host description",
            changed(proPresenterVersion(), set(u"host_description"_s, u"ProPresenter "_s + QString(87, u'x'))), {},
            ProPresenterIdentity {
                u"ProPresenter "_s + QString(87, u'x') + u" \u00B7 0 named timers"_s, u"Stage Left"_s}},
        {"propresenter in lower case",
            changed(proPresenterVersion(), set(u"host_description"_s, u"propresenter 18.2"_s)), {}, std::nullopt},
        {"a name with a line break", changed(proPresenterVersion(), set(u"name"_s, u"Stage\nLeft"_s)),
            proPresenterTimers(1), ProPresenterIdentity {u"ProPresenter 18.2 \u00B7 1 named timer"_s, std::nullopt}},
        {"a name of 256 bytes", changed(proPresenterVersion(), set(u"name"_s, QString(256, u'n'))), {},
            ProPresenterIdentity {u"ProPresenter 18.2 \u00B7 0 named timers"_s, std::nullopt}},
        {"a name that is a number", changed(proPresenterVersion(), set(u"name"_s, 7)), {},
            ProPresenterIdentity {u"ProPresenter 18.2 \u00B7 0 named timers"_s, std::nullopt}},
        {"a version that is an array", QJsonArray {proPresenterVersion()}, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identifyProPresenter(c.version, c.timers), c.expected);
    }
    // The timers member of a row can hold only an array, so an object in its place needs a call of
    // its own.
    EXPECT_EQ(identifyProPresenter(proPresenterVersion(), QJsonObject {}), std::nullopt) << "timers not a list";
}

TEST(ProviderIdentificationRules, Ontime)
{
    const QJsonObject version {{u"payload"_s, u"3.8.0"_s}};
    const QJsonObject poll {{u"payload"_s,
        QJsonObject {{u"timer"_s,
                         QJsonObject {{u"current"_s, 61000}, {u"playback"_s, u"play"_s}, {u"elapsed"_s, 1000},
                             {u"duration"_s, 62000}}},
            {u"eventNow"_s, QJsonValue::Null}}}};
    // The timer object lies inside payload, so an edit of one of its keys has to be wrapped twice.
    const auto inTimer = [](const Change &change) { return inside(u"payload"_s, inside(u"timer"_s, change)); };
    // A version is three numbers with an optional suffix after + or -, which must not be empty.
    // The prefix 1.2.3- has 6 characters, so 58 more make 64, which passes, and 59 make 65, which
    // doesn't. Playback is matched with its case: play passes and PLAY doesn't. The eventNow key
    // must be there, though null will do.
    const struct {
        const char *name;
        QJsonObject version;
        QJsonObject poll;
        std::optional<QString> expected;
    } cases[] = {
        {"plain", version, poll, u"Ontime 3.8.0"_s},
        {"a build suffix", {{u"payload"_s, u"1.2.3+build.5"_s}}, poll, u"Ontime 1.2.3+build.5"_s},
        {"a pre-release suffix", {{u"payload"_s, u"1.2.3-beta-1"_s}}, poll, u"Ontime 1.2.3-beta-1"_s},
        {"two numbers", {{u"payload"_s, u"1.2"_s}}, poll, std::nullopt},
        {"a leading letter", {{u"payload"_s, u"v1.2.3"_s}}, poll, std::nullopt},
        {"an empty suffix", {{u"payload"_s, u"1.2.3+"_s}}, poll, std::nullopt},
        {"a version of 65 characters", {{u"payload"_s, u"1.2.3-"_s + QString(59, u'a')}}, poll, std::nullopt},
        {"a version of 64 characters", {{u"payload"_s, u"1.2.3-"_s + QString(58, u'a')}}, poll,
            u"Ontime 1.2.3-"_s + QString(58, u'a')},
        {"a version that is a number", {{u"payload"_s, 3}}, poll, std::nullopt},
        {"current null", version, changed(poll, inTimer(set(u"current"_s, QJsonValue::Null))), u"Ontime 3.8.0"_s},
        {"no current", version, changed(poll, inTimer(removing(u"current"_s))), std::nullopt},
        {"no elapsed", version, changed(poll, inTimer(removing(u"elapsed"_s))), std::nullopt},
        {"playback roll", version, changed(poll, inTimer(set(u"playback"_s, u"roll"_s))), u"Ontime 3.8.0"_s},
        {"playback armed", version, changed(poll, inTimer(set(u"playback"_s, u"armed"_s))), u"Ontime 3.8.0"_s},
        {"playback outside the list", version, changed(poll, inTimer(set(u"playback"_s, u"start"_s))), std::nullopt},
        {"playback in capitals", version, changed(poll, inTimer(set(u"playback"_s, u"PLAY"_s))), std::nullopt},
        {"no eventNow", version, changed(poll, inside(u"payload"_s, removing(u"eventNow"_s))), std::nullopt},
        {"a payload that is text", version, {{u"payload"_s, u"timer"_s}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identifyOntime(c.version, c.poll), c.expected);
    }
}

TEST(ProviderIdentificationRules, Stagetimer)
{
    const QString banner = u"This is the stagetimer.io Web API v1"_s;
    // Pins the banner's length in the fixture. ASSERT ends the test here, since rows built on a
    // mistyped banner would prove nothing.
    ASSERT_EQ(banner.size(), 36);
    const QJsonObject root {{u"ok"_s, true}, {u"message"_s, banner}, {u"data"_s, QJsonObject {}},
        {u"routes"_s, QJsonArray {u"/get_room"_s, u"/start"_s, u"/stop"_s, u"/next"_s}}};
    // Begins with the two required routes, so that the list is refused for its length and not for
    // a missing route.
    QJsonArray manyRoutes {u"/start"_s, u"/stop"_s};
    while (manyRoutes.size() < 257)
        manyRoutes.append(u"/route"_s);
    // The number 1 passes for ok, as it does for allows_overrun in ProPresenter's timers, whereas
    // the banner is compared with its case and to its end.
    const struct {
        const char *name;
        QJsonObject root;
        bool identified;
    } cases[] = {
        {"plain", root, true},
        {"routes without /stop", changed(root, set(u"routes"_s, QJsonArray {u"/start"_s, u"/pause"_s})), false},
        {"routes without /start", changed(root, set(u"routes"_s, QJsonArray {u"/stop"_s})), false},
        {"257 routes", changed(root, set(u"routes"_s, manyRoutes)), false},
        {"a route that is not text", changed(root, set(u"routes"_s, QJsonArray {u"/start"_s, u"/stop"_s, 1})), false},
        {"ok false", changed(root, set(u"ok"_s, false)), false},
        {"ok as 1", changed(root, set(u"ok"_s, 1)), true},
        {"the banner in other case", changed(root, set(u"message"_s, banner.toLower())), false},
        {"the banner with more after it", changed(root, set(u"message"_s, banner + u"."_s)), false},
        {"data null", changed(root, set(u"data"_s, QJsonValue::Null)), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identifyStagetimer(c.root),
            c.identified ? std::optional(u"Stagetimer API \u00B7 Room & API Key Required"_s) : std::nullopt);
    }
    EXPECT_EQ(identifyStagetimer(QJsonArray {root}), std::nullopt);
}

// Three answers are judged together, and a fault in one is enough to refuse them. initialized must
// be true and serverFailed false, while mdnsPublished may be false, as the second row shows.
TEST(ProviderIdentificationRules, Capacitimer)
{
    const QJsonObject status {{u"initialized"_s, true}, {u"serverFailed"_s, false}, {u"mdnsPublished"_s, true},
        {u"mdnsName"_s, u"Capacitimer Hall"_s}, {u"port"_s, 3000}, {u"wsPort"_s, 3001}};
    const QJsonObject timer {{u"timeRemaining"_s, 120.5}, {u"isRunning"_s, true}, {u"isPaused"_s, false}};
    const QJsonObject settings {{u"timerDirection"_s, u"countdown"_s}};
    // An mdnsName of 63 characters passes; an empty one or one of 64 doesn't. Ports 0 and 65536
    // lie just outside the range 1 to 65535, and 3001.5 is within it but not whole.
    const struct {
        const char *name;
        QJsonObject status;
        QJsonObject timer;
        QJsonObject settings;
        std::optional<QString> expected;
    } cases[] = {
        {"plain", status, timer, settings, u"Capacitimer \u00B7 Capacitimer Hall"_s},
        {"counting up, not published", changed(status, set(u"mdnsPublished"_s, false)), timer,
            {{u"timerDirection"_s, u"countup"_s}}, u"Capacitimer \u00B7 Capacitimer Hall"_s},
        {"serverFailed true", changed(status, set(u"serverFailed"_s, true)), timer, settings, std::nullopt},
        {"not initialized", changed(status, set(u"initialized"_s, false)), timer, settings, std::nullopt},
        {"an empty mdnsName", changed(status, set(u"mdnsName"_s, u""_s)), timer, settings, std::nullopt},
        {"a 64-character mdnsName", changed(status, set(u"mdnsName"_s, QString(64, u'c'))), timer, settings,
            std::nullopt},
        {"a 63-character mdnsName", changed(status, set(u"mdnsName"_s, QString(63, u'c'))), timer, settings,
            u"Capacitimer \u00B7 "_s + QString(63, u'c')},
        {"port 0", changed(status, set(u"port"_s, 0)), timer, settings, std::nullopt},
        {"port 65536", changed(status, set(u"port"_s, 65536)), timer, settings, std::nullopt},
        {"a fractional wsPort", changed(status, set(u"wsPort"_s, 3001.5)), timer, settings, std::nullopt},
        {"timeRemaining a Boolean", status, changed(timer, set(u"timeRemaining"_s, true)), settings, std::nullopt},
        {"no isPaused", status, changed(timer, removing(u"isPaused"_s)), settings, std::nullopt},
        {"a direction outside the two", status, timer, {{u"timerDirection"_s, u"countdownUp"_s}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identifyCapacitimer(c.status, c.timer, c.settings), c.expected);
    }
}

// This test passes raw bytes instead of JSON values, so broken JSON and the size of the frame come
// under test too.
TEST(ProviderIdentificationRules, CueTimerFrame)
{
    const QJsonObject frame {{u"listGUID"_s, u"3C4D5E6F-7081-4C2D-9E3F-4A5B6C7D8E9F"_s}, {u"Pause"_s, false},
        {u"Clock"_s, 0}, {u"timers"_s, QJsonObject {}}, {u"h"_s, 0}, {u"m"_s, u"5"_s}, {u"s"_s, 30}};
    // h and m may be empty texts, but the key must be there and h must not be null. s needs a
    // number, so an empty text or a word is refused. Numbers may come as text, like the m of 5 in
    // the fixture.
    const struct {
        const char *name;
        QByteArray bytes;
        bool identified;
    } cases[] = {
        {"plain", json::write(frame), true},
        {"h empty", json::write(changed(frame, set(u"h"_s, u""_s))), true},
        {"m empty", json::write(changed(frame, set(u"m"_s, u""_s))), true},
        {"s empty", json::write(changed(frame, set(u"s"_s, u""_s))), false},
        {"no h", json::write(changed(frame, removing(u"h"_s))), false},
        {"h null", json::write(changed(frame, set(u"h"_s, QJsonValue::Null))), false},
        {"s a word", json::write(changed(frame, set(u"s"_s, u"thirty"_s))), false},
        {"a listGUID that is no UUID", json::write(changed(frame, set(u"listGUID"_s, u"list-1"_s))), false},
        {"Pause as text", json::write(changed(frame, set(u"Pause"_s, u"false"_s))), false},
        {"timers a list", json::write(changed(frame, set(u"timers"_s, QJsonArray {}))), false},
        {"not JSON", "{\"listGUID\":", false},
        {"a list", "[]", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identifyCueTimerFrame(c.bytes),
            c.identified ? std::optional(u"CueTimer \u00B7 live TCP feedback"_s) : std::nullopt);
    }
    QByteArray padded = json::write(frame);
    // Spaces after the value are legal JSON, so the length alone is cause for refusal. The sum
    // makes the frame one byte too long: a frame of 200 bytes would get 999,801 spaces.
    padded.append(QByteArray(1'000'001 - padded.size(), ' '));
    EXPECT_EQ(identifyCueTimerFrame(padded), std::nullopt) << "over 1,000,000 bytes";
}
