#pragma once

#include <QString>

namespace veltrane {

// Where Resi Studio lives: the build's values in the application, a test address in tests.
struct ResiStudioService {
    // Login, users, customers and stream profiles.
    QString centralHost;
    // The OAuth token endpoint.
    QString oauthHost;
    // The registrable domain: the login cookie's domain and the prefix of the token's customer
    // claim ("<domain>/customer_id").
    QString domain;

    // The build settings.
    static ResiStudioService production();

    bool operator==(const ResiStudioService &) const = default;
};

} // namespace veltrane
