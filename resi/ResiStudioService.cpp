/*
 * Fills the service description from the build settings, decoding each constant as UTF-8 into a
 * string of its own.
 */
#include "resi/ResiStudioService.h"

#include "BuildSettings.h"

namespace veltrane {

ResiStudioService ResiStudioService::production()
{
    return ResiStudioService {
        .centralHost = QString::fromUtf8(build::resiCentralHost),
        .oauthHost = QString::fromUtf8(build::resiOAuthHost),
        .domain = QString::fromUtf8(build::resiDomain),
    };
}

} // namespace veltrane
