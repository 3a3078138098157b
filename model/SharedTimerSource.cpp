/*
 * Checks, names, fingerprints, stores and compares one configured timer source. Stored JSON enters
 * through fromJSON(), which throws on malformed data but lets a well-formed, unacceptable source
 * through, so isValid() must run before the result is used. The endpoint is judged by running it
 * through validateSourceEndpoint() again, the same rules that shape a typed address. toJSON()
 * writes the keys fromJSON() reads, and the two must change together. The methods keep no state
 * beyond the source's own fields.
 */
#include "model/SharedTimerSource.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"
#include "resi/records/ResiStudioTextRules.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

bool equalIgnoringCase(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

bool hasCanonicalEndpoint(const SharedTimerSource &source)
{
    try {
        return validateSourceEndpoint(source.endpoint.absoluteString(), source.provider) == source.endpoint;
    } catch (const SharedTimerError &) {
        return false;
    }
}

} // namespace

bool SharedTimerSource::isValid() const
{
    if (graphemeCount(name) > nameLengthLimit)
        return false;
    if (graphemeCount(roomID) > roomIDLengthLimit)
        return false;
    // No port at all passes; a stored 0 does not.
    if (webSocketPort && (*webSocketPort < 1 || *webSocketPort > 65535))
        return false;
    if (!hasCanonicalEndpoint(*this))
        return false;
    switch (provider) {
    case SharedTimerProvider::planningCenter:
        return planningCenter && isValidSelection(*planningCenter);
    case SharedTimerProvider::resi:
        // Without a venue selection a Resi source must be a decoder on the local network.
        if (resiStudio)
            return isCanonicalUUIDString(resiStudio->customerID) && isCanonicalUUIDString(resiStudio->venueID);
        // The endpoint check above has already limited Resi to the central API base or a private
        // tcp address, so the scheme alone decides here.
        return endpoint.scheme() == u"tcp";
    default:
        return true;
    }
}

QString SharedTimerSource::displayName() const
{
    if (provider == SharedTimerProvider::planningCenter && planningCenter && planningCenter->serviceTypeName) {
        const QString planningCenterName = defaultName(SharedTimerProvider::planningCenter);
        const QString &serviceType = *planningCenter->serviceTypeName;
        const QString joined = planningCenterName + u" \u00B7 "_s + serviceType;
        // A name that only repeats the service type or the provider would show the same words
        // twice. With service type "Sunday", the name "sunday" gives "Planning Center · Sunday",
        // while "Youth" gives "Sunday · Youth".
        if (name.isEmpty() || equalIgnoringCase(name, serviceType) || equalIgnoringCase(name, planningCenterName)
            || equalIgnoringCase(name, joined)) {
            return joined;
        }
        return serviceType + u" \u00B7 "_s + name;
    }
    return name.isEmpty() ? defaultName(provider) : name;
}

QString SharedTimerSource::fingerprint() const
{
    // Absent parts stay as empty texts so that each value keeps its position: an Ontime source
    // without a room ends in "||||0". Port 0 stands for none, which no valid port can equal.
    const QStringList parts {
        rawValue(provider),
        endpoint.absoluteString(),
        roomID,
        planningCenter ? selectionFingerprint(*planningCenter) : QString(),
        resiStudio ? resiStudio->customerID + u':' + resiStudio->venueID : QString(),
        QString::number(webSocketPort.value_or(0)),
    };
    return parts.join(u'|');
}

QJsonObject SharedTimerSource::toJSON() const
{
    QJsonObject object {
        {u"id"_s, json::toJSON(id)},
        {u"endpoint"_s, endpoint.absoluteString()},
        {u"name"_s, name},
        {u"provider"_s, json::enumToJSON(provider)},
        {u"roomID"_s, roomID},
        {u"includeVideo"_s, includeVideo},
    };
    if (planningCenter)
        object.insert(u"planningCenter"_s, planningCenter->toJSON());
    if (resiStudio)
        object.insert(u"resiStudio"_s, resiStudio->toJSON());
    if (webSocketPort)
        object.insert(u"webSocketPort"_s, *webSocketPort);
    return object;
}

SharedTimerSource SharedTimerSource::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    SharedTimerSource source;
    source.id = reader.uuid(u"id");
    // The URL is kept as parsed, not made canonical; isValid() later rejects one that is not.
    const std::optional<URL> endpoint = URL::fromText(reader.string(u"endpoint"));
    if (!endpoint)
        throw json::DecodingError(u"\"endpoint\" is not an absolute URL"_s);
    source.endpoint = *endpoint;
    source.name = reader.string(u"name");
    source.provider
        = reader.optionalEnumeration<SharedTimerProvider>(u"provider").value_or(SharedTimerProvider::ontime);
    source.roomID = reader.optionalString(u"roomID").value_or(QString());
    source.includeVideo = reader.optionalBoolean(u"includeVideo").value_or(false);
    if (const std::optional<qint64> port = reader.optionalInteger(u"webSocketPort")) {
        // Out of int's range can never be a port; the source would be invalid anyway.
        if (*port < std::numeric_limits<int>::min() || *port > std::numeric_limits<int>::max())
            throw json::DecodingError(u"\"webSocketPort\" is out of range"_s);
        // The range check keeps this narrowing exact. Without it 4294967376 could wrap to 80 and
        // pass as a valid port.
        source.webSocketPort = int(*port);
    }
    // Both selections are read whatever the provider is; isValid() looks only at the one its
    // provider uses.
    if (const std::optional<QJsonObject> selection = reader.optionalObject(u"planningCenter"))
        source.planningCenter = PlanningCenterSelection::fromJSON(*selection);
    if (const std::optional<QJsonObject> selection = reader.optionalObject(u"resiStudio"))
        source.resiStudio = ResiStudioSelection::fromJSON(*selection);
    return source;
}

bool SharedTimerSource::operator==(const SharedTimerSource &other) const
{
    return id == other.id && endpoint == other.endpoint && canonicallyEqual(name, other.name)
        && provider == other.provider && canonicallyEqual(roomID, other.roomID) && includeVideo == other.includeVideo
        && webSocketPort == other.webSocketPort && planningCenter == other.planningCenter
        && resiStudio == other.resiStudio;
}

} // namespace veltrane
