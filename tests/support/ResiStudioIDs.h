#pragma once

#include <QString>

namespace veltrane::testing {

// The identifiers the Resi tests give Resi's records, as Resi writes them in its paths and the
// saved selection keeps them (lower-case UUIDs): the signed-in customer (organization), a venue
// and a second one, two events and the events' stream profile. All differ, so a test that takes
// one for another fails.
inline const QString resiCustomerID = QStringLiteral("6f0b0a9e-2c4d-4b8e-9a51-3d7c2e1f0a42");
inline const QString resiVenueID = QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
inline const QString resiOtherVenueID = QStringLiteral("9b3e6c1d-58a2-4f0e-b7d4-2c61a8e05f93");
inline const QString resiEventID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
inline const QString resiOtherEventID = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
inline const QString resiProfileID = QStringLiteral("16fd2706-8baf-433b-82eb-8c7fada847da");

} // namespace veltrane::testing
