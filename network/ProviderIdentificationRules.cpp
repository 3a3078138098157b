/*
 * Recognizes five timer programs by the shape of the JSON they answer with, and words a short
 * description of the one found. Each identify function tests its fields in turn, returns none at
 * the first that does not fit, and builds its text only once every test has passed. Four of them
 * take values already parsed by the caller; the CueTimer one takes raw bytes and parses them
 * itself. They share the small helpers at the top, which tell an absent field from a null or
 * wrongly typed one, and keep no results between calls, so their order does not matter.
 */
#include "network/ProviderIdentificationRules.h"

#include "BuildSettings.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"
#include "readers/CueTimerFrames.h"
#include "readers/JSONValueHelpers.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr qsizetype proPresenterTimerLimit = 128;
constexpr qsizetype ontimeVersionLengthLimit = 64;
constexpr qsizetype stagetimerRouteLimit = 256;
constexpr qsizetype mdnsNameLengthLimit = 63;

// JSON true or false, or a number equal to 0 or 1 (as a JSON decoder reading a Boolean accepts).
std::optional<bool> readBooleanLike(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number == 0 || number == 1)
            return number == 1;
    }
    // None is distinct from false: a caller comparing the result with true or false thereby
    // refuses a missing key, a null, the number 2 and the text "true".
    return std::nullopt;
}

bool isBooleanLike(const QJsonValue &value)
{
    return readBooleanLike(value).has_value();
}

bool isPresent(const QJsonObject &object, const QString &key)
{
    // A key that holds null counts as present; a test of the value's type would not tell the two
    // apart so plainly.
    return object.contains(key);
}

std::optional<QString> textOf(const QJsonValue &value)
{
    // The type is tested first because toString() gives an empty text for a number or null, which
    // would pass for a real but empty field.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A number with an integral value within [minimum, maximum].
bool isIntegerIn(const QJsonValue &value, double minimum, double maximum)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Both bounds are included. With 1 to 65535, the number 8080.0 passes, while 8080.5 fails the
    // truncation test and 0 the range.
    return std::isfinite(number) && std::trunc(number) == number && number >= minimum && number <= maximum;
}

QString namedTimers(qsizetype count)
{
    // Only 1 takes the singular, so an empty list reads "0 named timers".
    return QString::number(count) + (count == 1 ? u" named timer"_s : u" named timers"_s);
}

bool isOntimeVersion(const QString &text)
{
    static const QRegularExpression pattern(u"^[0-9]+\\.[0-9]+\\.[0-9]+(?:[-+][A-Za-z0-9.-]+)?$"_s);
    // "3.10.2" and "3.10.2-beta.1" match; "3.10" and "v3.10.2" do not. The length test stands
    // first, so an overlong text never reaches the pattern.
    return graphemeCount(text) <= ontimeVersionLengthLimit && pattern.match(text).hasMatch();
}

bool isOntimePlayback(const QString &text)
{
    // The comparison is case-sensitive: "Play" is refused.
    return text == u"play" || text == u"pause" || text == u"armed" || text == u"stop" || text == u"roll";
}

QString stagetimerBanner()
{
    return u"This is the "_s + QString::fromUtf8(build::stagetimerDisplayName) + u" Web API v1"_s;
}

// "h" and "m" may be the empty text; "s" may not.
bool isCueTimerClockPart(const QJsonObject &frame, const QString &key, bool allowsEmpty)
{
    if (!isPresent(frame, key))
        return false;
    const QJsonValue value = frame.value(key);
    // Empty text is accepted here, before the number reader is asked, so that reader's own
    // handling of it matters only where allowsEmpty is false.
    if (allowsEmpty && value.isString() && value.toString().isEmpty())
        return true;
    return readJSONNumberOrText(value).has_value();
}

} // namespace

bool isProPresenterTimerDefinition(const QJsonObject &timer)
{
    // value() gives undefined for a missing key, so the type tests here refuse absent fields as
    // well as wrongly typed ones.
    const QJsonValue id = timer.value(u"id"_s);
    if (!id.isObject())
        return false;
    const std::optional<QString> uuid = textOf(id.toObject().value(u"uuid"_s));
    // The name must be text but may be empty. The UUID is dereferenced only after the test that it
    // exists.
    if (!uuid || !parseUUID(*uuid) || !id.toObject().value(u"name"_s).isString())
        return false;
    return isBooleanLike(timer.value(u"allows_overrun"_s));
}

std::optional<ProPresenterIdentity> identifyProPresenter(const QJsonValue &version, const QJsonValue &timers)
{
    if (!version.isObject() || !timers.isArray())
        return std::nullopt;
    const QJsonObject versionObject = version.toObject();
    const std::optional<QString> description = proPresenterHostDescription(versionObject);
    if (!description)
        return std::nullopt;
    const QJsonArray list = timers.toArray();
    // Tested before the loop, so the limit also bounds the work done on a long list.
    if (list.size() > proPresenterTimerLimit)
        return std::nullopt;
    // One unfit timer refuses the whole answer, but an empty list passes: a host without timers is
    // still identified.
    for (const QJsonValue &timer : list) {
        if (!timer.isObject() || !isProPresenterTimerDefinition(timer.toObject()))
            return std::nullopt;
    }
    // The computer name is optional: a missing or non-text one reaches validComputerName as none
    // and does not refuse the identity.
    return ProPresenterIdentity {*description + u" \u00B7 "_s + namedTimers(list.size()),
        validComputerName(textOf(versionObject.value(u"name"_s)))};
}

std::optional<QString> identifyOntime(const QJsonValue &version, const QJsonValue &poll)
{
    if (!version.isObject() || !poll.isObject())
        return std::nullopt;
    const std::optional<QString> versionText = textOf(version.toObject().value(u"payload"_s));
    if (!versionText || !isOntimeVersion(*versionText))
        return std::nullopt;
    const QJsonValue payload = poll.toObject().value(u"payload"_s);
    if (!payload.isObject())
        return std::nullopt;
    const QJsonValue timer = payload.toObject().value(u"timer"_s);
    if (!timer.isObject())
        return std::nullopt;
    const QJsonObject timerObject = timer.toObject();
    const std::optional<QString> playback = textOf(timerObject.value(u"playback"_s));
    // For "current", "elapsed" and "eventNow" only the key has to exist, so null is accepted in
    // each; "playback" must be one of the known words.
    if (!isPresent(timerObject, u"current"_s) || !playback || !isOntimePlayback(*playback)
        || !isPresent(timerObject, u"elapsed"_s) || !isPresent(payload.toObject(), u"eventNow"_s))
        return std::nullopt;
    return u"Ontime "_s + *versionText;
}

std::optional<QString> identifyStagetimer(const QJsonValue &root)
{
    if (!root.isObject())
        return std::nullopt;
    const QJsonObject object = root.toObject();
    const QJsonValue ok = object.value(u"ok"_s);
    // An optional without a value equals neither true nor a text, so a missing "ok" or "message"
    // is refused by the same comparisons.
    if (readBooleanLike(ok) != true || textOf(object.value(u"message"_s)) != stagetimerBanner()
        || !object.value(u"data"_s).isObject())
        return std::nullopt;
    const QJsonValue routes = object.value(u"routes"_s);
    if (!routes.isArray() || routes.toArray().size() > stagetimerRouteLimit)
        return std::nullopt;
    bool start = false;
    bool stop = false;
    // The loop goes on after both routes are found, because a later entry that is not text still
    // refuses the answer. The routes may come in any order, among others.
    for (const QJsonValue &route : routes.toArray()) {
        if (!route.isString())
            return std::nullopt;
        start = start || route.toString() == u"/start";
        stop = stop || route.toString() == u"/stop";
    }
    if (!start || !stop)
        return std::nullopt;
    return u"Stagetimer API \u00B7 Room & API Key Required"_s;
}

std::optional<QString> identifyCapacitimer(
    const QJsonValue &status, const QJsonValue &timer, const QJsonValue &settings)
{
    if (!status.isObject())
        return std::nullopt;
    const QJsonObject server = status.toObject();
    const std::optional<QString> mdnsName = textOf(server.value(u"mdnsName"_s));
    // "initialized" must be true and "serverFailed" false, both present; "mdnsPublished" may be
    // either, as only its type is tested.
    if (readBooleanLike(server.value(u"initialized"_s)) != true
        || readBooleanLike(server.value(u"serverFailed"_s)) != false || !isBooleanLike(server.value(u"mdnsPublished"_s))
        || !mdnsName || mdnsName->isEmpty() || graphemeCount(*mdnsName) > mdnsNameLengthLimit
        || !isIntegerIn(server.value(u"port"_s), 1, 65535) || !isIntegerIn(server.value(u"wsPort"_s), 1, 65535))
        return std::nullopt;
    if (!timer.isObject())
        return std::nullopt;
    const QJsonObject timerObject = timer.toObject();
    if (!jsonNumberUnder(timerObject, u"timeRemaining"_s) || !isBooleanLike(timerObject.value(u"isRunning"_s))
        || !isBooleanLike(timerObject.value(u"isPaused"_s)))
        return std::nullopt;
    if (!settings.isObject())
        return std::nullopt;
    const std::optional<QString> direction = textOf(settings.toObject().value(u"timerDirection"_s));
    // A missing direction differs from both words and is refused too.
    if (direction != u"countdown"_s && direction != u"countup"_s)
        return std::nullopt;
    return u"Capacitimer \u00B7 "_s + *mdnsName;
}

std::optional<QString> identifyCueTimerFrame(QByteArrayView frame)
{
    // The size is tested before parsing, so an oversized frame costs no decoding.
    if (frame.size() > cueTimerBufferLimit)
        return std::nullopt;
    QJsonValue value;
    try {
        value = json::parse(frame);
    } catch (const json::DecodingError &) {
        // Malformed JSON is an ordinary "not this program" result, so the decoding error does not
        // reach the caller.
        return std::nullopt;
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QString> listGUID = textOf(object.value(u"listGUID"_s));
    if (!listGUID || !parseUUID(*listGUID) || !isBooleanLike(object.value(u"Pause"_s))
        || !isBooleanLike(object.value(u"Clock"_s)) || !object.value(u"timers"_s).isObject())
        return std::nullopt;
    // All three keys must exist, even where the empty text is allowed.
    if (!isCueTimerClockPart(object, u"h"_s, true) || !isCueTimerClockPart(object, u"m"_s, true)
        || !isCueTimerClockPart(object, u"s"_s, false))
        return std::nullopt;
    return u"CueTimer \u00B7 live TCP feedback"_s;
}

} // namespace veltrane
