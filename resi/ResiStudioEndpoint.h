#pragma once

#include <QString>

#include <variant>

namespace veltrane {

// The five GET endpoints of the Resi central API that the account and the decoder client read.
struct ResiStudioEndpoint {
    // A customer's venues, or with `decoders` its venue decoders (each carrying its venue).
    struct VenueList {
        QString customerID;
        bool decoders = false;
    };
    struct VenueDetails {
        QString customerID;
        QString venueID;
    };
    struct EventDetails {
        QString customerID;
        QString eventID;
    };
    struct EventCues {
        QString profileID;
        QString eventID;
    };
    struct CurrentUser { };

    std::variant<VenueList, VenueDetails, EventDetails, EventCues, CurrentUser> value;

    static ResiStudioEndpoint venueList(QString customerID, bool decoders);
    static ResiStudioEndpoint venueDetails(QString customerID, QString venueID);
    static ResiStudioEndpoint eventDetails(QString customerID, QString eventID);
    static ResiStudioEndpoint eventCues(QString profileID, QString eventID);
    static ResiStudioEndpoint currentUser();
};

// The endpoint's path on the central API host, every identifier inserted as given. Throws
// ResiStudioError::response for the first identifier that fails isCanonicalUUIDString, so no
// request is made with it.
QString resiEndpointPath(const ResiStudioEndpoint &endpoint);

} // namespace veltrane
