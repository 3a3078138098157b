/*
 * Turns a typed description of a Resi read into the path to request. The factories only store
 * identifiers in the matching variant alternative; nothing is checked until resiEndpointPath
 * visits the value, tests that alternative's identifiers and joins them into the path.
 */
#include "resi/ResiStudioEndpoint.h"

#include "resi/records/ResiStudioError.h"
#include "resi/records/ResiStudioTextRules.h"

#include <initializer_list>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Checks in the order listed and throws at the first bad one. The identifiers go into the path
// without escaping, so this check is what keeps a '/' or '?' out of it. Pointers spare a copy of
// each string, which an initializer_list of values would make.
void requireCanonical(std::initializer_list<const QString *> identifiers)
{
    for (const QString *identifier : identifiers) {
        if (!isCanonicalUUIDString(*identifier))
            throw ResiStudioError(ResiStudioError::response);
    }
}

// Gathers the call operators of several lambdas in one object, so std::visit picks the lambda by
// the alternative held. An alternative added to the variant without a lambda here fails to
// compile.
template <typename... Functions> struct Overloaded : Functions... {
    using Functions::operator()...;
};

} // namespace

ResiStudioEndpoint ResiStudioEndpoint::venueList(QString customerID, bool decoders)
{
    return {VenueList {std::move(customerID), decoders}};
}

ResiStudioEndpoint ResiStudioEndpoint::venueDetails(QString customerID, QString venueID)
{
    return {VenueDetails {std::move(customerID), std::move(venueID)}};
}

ResiStudioEndpoint ResiStudioEndpoint::eventDetails(QString customerID, QString eventID)
{
    return {EventDetails {std::move(customerID), std::move(eventID)}};
}

ResiStudioEndpoint ResiStudioEndpoint::eventCues(QString profileID, QString eventID)
{
    return {EventCues {std::move(profileID), std::move(eventID)}};
}

ResiStudioEndpoint ResiStudioEndpoint::currentUser()
{
    return {CurrentUser {}};
}

QString resiEndpointPath(const ResiStudioEndpoint &endpoint)
{
    return std::visit(
        Overloaded {
            [](const ResiStudioEndpoint::VenueList &list) {
                requireCanonical({&list.customerID});
                // The flag also changes the shape of the answer, so parseResiVenues must be given
                // the same value for it.
                return u"/api/v3/customers/"_s + list.customerID + (list.decoders ? u"/venuedecoders"_s : u"/venues"_s);
            },
            [](const ResiStudioEndpoint::VenueDetails &details) {
                requireCanonical({&details.customerID, &details.venueID});
                return u"/api/v3/customers/"_s + details.customerID + u"/venuedecoders/venue/"_s + details.venueID
                    + u"/details"_s;
            },
            [](const ResiStudioEndpoint::EventDetails &event) {
                requireCanonical({&event.customerID, &event.eventID});
                return u"/api/v3/customers/"_s + event.customerID + u"/events/"_s + event.eventID;
            },
            [](const ResiStudioEndpoint::EventCues &cues) {
                requireCanonical({&cues.profileID, &cues.eventID});
                return u"/api_v2.svc/streamprofiles/"_s + cues.profileID + u"/events/"_s + cues.eventID + u"/cues"_s;
            },
            [](const ResiStudioEndpoint::CurrentUser &) { return u"/api_v2.svc/users/me"_s; },
        },
        endpoint.value);
}

} // namespace veltrane
