/*
 * Reads countdown values from a Companion instance over HTTP and turns them into timer readings.
 * read() first checks the endpoint and the manifest and throws if either does not fit. It then
 * fetches one custom variable and the connection list side by side, and for eligible connections
 * the one variable that the module table names. From there on failures are soft: a request or body
 * that cannot be used only leaves its readings out. Cancellation is swallowed in the same way by
 * the child tasks, so read() checks the token once more before returning.
 */
#include "network/CompanionTimerReader.h"

#include "model/SharedTimerError.h"
#include "model/TimerReadHTTP.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/UTF8.h"
#include "platform/UUIDText.h"
#include "readers/JSONValueHelpers.h"
#include "readers/ProPresenterTimerRecords.h"
#include "readers/ReaderURL.h"

#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Applies to the raw body, so the quotes and escapes of a JSON string count towards it.
constexpr qsizetype companionValueByteLimit = 64;
constexpr qsizetype companionNameLengthLimit = 100;

const QString details = u"Value reported by Companion. Provider state and sample age are unavailable."_s;

// Says which variable of a module holds its countdown and how to read it. The divisor turns the
// reported number into seconds; proPresenterList marks a variable that holds a whole list of
// timers, for which the divisor is not used.
struct CompanionModule {
    QStringView id;
    QStringView variable;
    double divisor;
    bool proPresenterList;
};

// A divisor of 1000 turns a reported 90000 into 90 seconds. A module missing from this table is
// not read at all, because isEligible() rejects its connections.
constexpr CompanionModule companionModules[] = {
    {u"renewedvision-propresenter-api", u"timers_current_json", 1, true},
    {u"getontime-ontime", u"timer_current", 1000, false},
    {u"stagetimerio-api", u"currentTimerRemainingAsMs", 1000, false},
    {u"ninja-timer", u"remaining", 1, false},
};

// The result points into the constant table, so it stays valid after the call; null means an
// unsupported module.
const CompanionModule *moduleNamed(QStringView id)
{
    for (const CompanionModule &module : companionModules) {
        if (module.id == id)
            return &module;
    }
    return nullptr;
}

// `endpoint` with each segment appended as one percent-encoded path component, so a space
// becomes %20 and no segment can add another.
URL companionURL(const URL &endpoint, std::initializer_list<QStringView> segments)
{
    QStringList encoded;
    for (const QStringView segment : segments)
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment.toString())));
    return appendingPathComponent(endpoint, encoded.join(u'/'));
}

URL manifestURL(const URL &endpoint)
{
    return companionURL(endpoint, {u"manifest.json"});
}

URL customValueURL(const URL &endpoint)
{
    return companionURL(endpoint, {u"api", u"custom-variable", u"veltrane_countdown", u"value"});
}

URL connectionsURL(const URL &endpoint)
{
    return companionURL(endpoint, {u"api", u"connections"});
}

// Only for a label that isValidCompanionName accepted.
URL variableURL(const URL &endpoint, const QString &label, QStringView variable)
{
    return companionURL(endpoint, {u"api", u"variable", label, variable, u"value"});
}

bool isWithinYear(double seconds)
{
    return std::isfinite(seconds) && std::abs(seconds) <= SharedTimerReading::secondsMagnitudeLimit;
}

// The text of a bare top-level JSON string, or none.
std::optional<QString> jsonStringValue(QByteArrayView bytes)
{
    // A body that is not valid JSON is treated like one that is not a string, which lets callers
    // fall back to the raw text.
    try {
        const QJsonValue value = json::parse(bytes);
        if (value.isString())
            return value.toString();
    } catch (const json::DecodingError &) {
    }
    return std::nullopt;
}

// Builds a reading from a bare number of seconds. The state is unknown and extrapolate is off
// because only a value was received, with nothing to tell whether the timer is running; sampledAt
// is the time passed in by the caller, not one given by the source.
SharedTimerReading companionReading(
    const SharedTimerSource &source, QString timerID, QString title, double seconds, Date now)
{
    SharedTimerReading reading;
    reading.sourceID = source.id;
    reading.timerID = std::move(timerID);
    reading.title = std::move(title);
    reading.seconds = seconds;
    reading.metric = SharedTimerMetric::remaining;
    reading.state = SharedTimerState::unknown;
    reading.sampledAt = now;
    reading.rate = 1;
    reading.extrapolate = false;
    reading.available = true;
    reading.details = details;
    return reading;
}

QList<CompanionTimerReader::Connection> decodeConnections(QByteArrayView body)
{
    const QJsonArray array = json::readArray(json::parse(body));
    // An oversized list gives no connections at all instead of its first entries.
    if (array.size() > CompanionTimerReader::connectionListLimit)
        return {};
    QList<CompanionTimerReader::Connection> connections;
    for (const QJsonValue &element : array) {
        // One malformed entry throws and so discards the whole list; readConnections() catches the
        // error.
        const json::ObjectReader entry(element);
        CompanionTimerReader::Connection connection {entry.string(u"id"), entry.string(u"label"),
            entry.string(u"moduleId"), entry.boolean(u"enabled"), std::nullopt};
        if (const std::optional<QJsonObject> status = entry.optionalObject(u"status"))
            connection.status
                = CompanionTimerReader::Connection::Status {json::ObjectReader(*status).optionalString(u"level")};
        connections.append(std::move(connection));
    }
    return connections;
}

bool isEligible(const CompanionTimerReader::Connection &connection)
{
    // A connection without a status or a level is rejected, the same as one whose level is not ok.
    // The label must pass because it becomes a path segment in variableURL(), and the id because
    // it becomes the start of the timer ID.
    return connection.enabled && connection.status && connection.status->level == u"ok"_s
        && isValidCompanionName(connection.label) && isValidCompanionName(connection.id)
        && connection.id.size() <= CompanionTimerReader::connectionIDLengthLimit && moduleNamed(connection.moduleId);
}

QList<SharedTimerReading> proPresenterReadings(const QByteArray &body,
    const CompanionTimerReader::Connection &connection, const SharedTimerSource &source, Date now)
{
    // The variable holds the list as a JSON string, or the list itself.
    const std::optional<QString> wrapped = jsonStringValue(body);
    QList<ProTimerValue> timers;
    try {
        // The unwrapped string is itself JSON, so it is parsed a second time here.
        timers = decodeProTimerValues(wrapped ? wrapped->toUtf8() : body);
    } catch (const json::DecodingError &) {
        return {};
    }
    if (timers.size() > CompanionTimerReader::proPresenterTimerLimit)
        return {};
    QList<SharedTimerReading> readings;
    QSet<QUuid> seen;
    for (const ProTimerValue &timer : timers) {
        const std::optional<QUuid> uuid = parseUUID(timer.id.uuid);
        if (!uuid || seen.contains(*uuid))
            continue;
        // Marked as seen before the time is parsed, so the first entry with a UUID decides: if its
        // time is unusable, a later duplicate does not replace it.
        seen.insert(*uuid);
        const std::optional<double> seconds = parseClockText(timer.time);
        if (!seconds || !isWithinYear(*seconds))
            continue;
        // Prefixing the connection id keeps timers apart when two connections report the same
        // UUID.
        readings.append(companionReading(source, connection.id + u':' + uuidText(*uuid),
            graphemePrefix(connection.label + u" \u00B7 "_s + timer.id.name, CompanionTimerReader::titleLengthLimit),
            *seconds, now));
    }
    return readings;
}

// The timer ID breaks ties, so readings with equal titles do not depend on the order in which
// connections were listed.
bool titleThenTimerIDOrder(const SharedTimerReading &a, const SharedTimerReading &b)
{
    if (const int byTitle = compareText(a.title, b.title))
        return byTitle < 0;
    return compareText(a.timerID, b.timerID) < 0;
}

} // namespace

CompanionTimerReader::CompanionTimerReader(std::shared_ptr<TimerReadHTTP> http, Clock &clock, AddressResolver resolver)
    : m_http(std::move(http))
    , m_clock(clock)
    , m_resolver(std::move(resolver))
{
}

QCoro::Task<QList<SharedTimerReading>> CompanionTimerReader::read(SharedTimerSource source, CancellationToken token)
{
    if (source.provider != SharedTimerProvider::companion)
        throw SharedTimerError(SharedTimerError::address);
    requireCanonicalEndpoint(source.endpoint, SharedTimerProvider::companion);
    const URL endpoint = source.endpoint;
    // A Companion on this machine needs no local-network test.
    if (endpoint.host() != u"127.0.0.1")
        co_await requirePrivateNetworkHost(endpoint, token, AddressResolution {m_resolver, m_clock});

    // Fetched and checked before any variable is requested, so an endpoint that is some other
    // service ends the read here.
    const QJsonObject manifest = co_await m_http->getJSON(manifestURL(endpoint), token);
    const QJsonValue name = manifest.value(u"name"_s);
    const QJsonValue shortName = manifest.value(u"short_name"_s);
    if (!name.isString() || name.toString().toLower() != u"bitfocus companion" || !shortName.isString()
        || shortName.toString().toLower() != u"companion")
        throw SharedTimerError(SharedTimerError::response);

    // Every child below is started at once and awaited before this frame ends; none throws.
    auto customValue = fetchValue(customValueURL(endpoint), token);
    const QList<Connection> connections = co_await readConnections(endpoint, token);
    std::vector<QCoro::Task<QList<SharedTimerReading>>> children;
    // The limit bounds how many connections are read in total, not just how many at a time;
    // eligible ones beyond it are skipped for this read.
    for (qsizetype index = 0; index < std::min(connections.size(), concurrentConnectionLimit); ++index)
        children.push_back(readConnectionTimers(connections[index], source, token));
    QList<SharedTimerReading> readings;
    for (auto &child : children)
        readings.append(co_await std::move(child));
    // Sorting comes before the cut, so the readings kept are the first by title and not those of
    // the first connections.
    std::sort(readings.begin(), readings.end(), titleThenTimerIDOrder);
    if (readings.size() > connectionReadingLimit)
        readings.resize(connectionReadingLimit);

    const std::optional<QByteArray> custom = co_await std::move(customValue);
    if (custom) {
        // Added after the cut, so the custom countdown is not dropped by the limit and leads the
        // list, which can then be one longer than connectionReadingLimit. A value that does not
        // parse is left out.
        if (const std::optional<double> seconds = parseCompanionValue(*custom, 1))
            readings.prepend(
                companionReading(source, u"custom-countdown"_s, u"Companion countdown"_s, *seconds, m_clock.now()));
    }
    // Without this check a cancelled read would look like a successful one with few or no
    // readings, since fetchValue() turns cancellation into an absent value.
    token.throwIfCancelled();
    co_return readings;
}

QCoro::Task<std::optional<QByteArray>> CompanionTimerReader::fetchValue(URL url, CancellationToken token)
{
    // This copy lives in the coroutine frame and keeps the HTTP object alive while the request is
    // suspended.
    const std::shared_ptr<TimerReadHTTP> http = m_http;
    try {
        QByteArray body = co_await http->get(url, token);
        // An oversized body is handled like a failed request, not truncated, since part of a value
        // could parse as a different one.
        if (body.size() > valueBodyLimit)
            co_return std::nullopt;
        co_return body;
    } catch (...) {
        // Whatever failed only drops what depends on this value; a cancelled read notices its
        // token at the end.
        co_return std::nullopt;
    }
}

QCoro::Task<QList<CompanionTimerReader::Connection>> CompanionTimerReader::readConnections(
    URL endpoint, CancellationToken token)
{
    const std::optional<QByteArray> body = co_await fetchValue(connectionsURL(endpoint), token);
    if (!body)
        co_return {};
    QList<Connection> all;
    try {
        all = decodeConnections(*body);
    } catch (const json::DecodingError &) {
        co_return {};
    }
    QList<Connection> eligible;
    QSet<QString> ids;
    for (const Connection &connection : all) {
        // Only eligible connections enter the set, so a disabled entry does not block a later
        // usable one with the same id.
        if (!isEligible(connection) || ids.contains(connection.id))
            continue;
        ids.insert(connection.id);
        eligible.append(connection);
    }
    co_return eligible;
}

QCoro::Task<QList<SharedTimerReading>> CompanionTimerReader::readConnectionTimers(
    Connection connection, SharedTimerSource source, CancellationToken token)
{
    const CompanionModule *module = moduleNamed(connection.moduleId);
    if (!module)
        co_return {};
    const std::optional<QByteArray> body
        = co_await fetchValue(variableURL(source.endpoint, connection.label, module->variable), token);
    if (!body)
        co_return {};
    // Taken after the body has arrived, so the time spent on the request is not included in the
    // age of the reading.
    const Date now = m_clock.now();
    if (module->proPresenterList)
        co_return proPresenterReadings(*body, connection, source, now);
    const std::optional<double> seconds = parseCompanionValue(*body, module->divisor);
    if (!seconds)
        co_return {};
    QList<SharedTimerReading> readings;
    readings.append(companionReading(
        source, connection.id + u":current"_s, graphemePrefix(connection.label, titleLengthLimit), *seconds, now));
    co_return readings;
}

std::optional<double> parseCompanionValue(QByteArrayView value, double divisor)
{
    if (value.size() > companionValueByteLimit)
        return std::nullopt;
    const std::optional<QString> text = decodeUTF8(value);
    if (!text)
        return std::nullopt;
    // Both a bare 90 and a quoted "90" reach the number parser as the same text.
    const QString trimmed = trimmedWhitespaceAndNewlines(jsonStringValue(value).value_or(*text));
    std::optional<double> seconds;
    // A plain number is tried first. Clock text is accepted only where the divisor is 1, so it is
    // never scaled; for a module reporting thousandths, anything but a number gives no value.
    if (const std::optional<double> number = readJSONNumberOrText(QJsonValue(trimmed)))
        seconds = *number / divisor;
    else if (divisor == 1)
        seconds = parseClockText(trimmed);
    if (!seconds || !isWithinYear(*seconds))
        return std::nullopt;
    return seconds;
}

// Accepts 1 to 100 characters from a fixed ASCII set. The slash is not in it, and "." and ".." are
// refused because a URL path treats them as steps between levels, which would change the address
// that variableURL() builds.
bool isValidCompanionName(QStringView text)
{
    if (text.isEmpty() || text.size() > companionNameLengthLimit || text == u"." || text == u"..")
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar character) {
        const char16_t c = character.unicode();
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' '
            || c == u'_' || c == u'.' || c == u'-' || c == u'!';
    });
}

// The clock is captured by reference and handed to the readers, so it must outlive both the
// factory and every reader made by it.
CompanionReaderFactory companionReaderFactory(Clock &clock)
{
    return [&clock](std::shared_ptr<TimerReadHTTP> http) -> std::unique_ptr<CompanionReading> {
        return std::make_unique<CompanionTimerReader>(std::move(http), clock);
    };
}

} // namespace veltrane
