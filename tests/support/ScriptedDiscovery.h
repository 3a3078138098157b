#pragma once

#include "network/TimerSourceDiscovery.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

#include <QList>

#include <optional>

namespace veltrane::testing {

// What a search that never probes needs: the settings and the clock, no other seam.
inline TimerSourceDiscovery::Environment inertDiscoveryEnvironment(SettingsStore &defaults, Clock &clock)
{
    return {
        .defaults = defaults,
        .clock = clock,
        .interfaces = {},
        .pathMonitors = {},
        .bonjour = {},
        .makeVerifier = {},
    };
}

// A nearby-source search that probes nothing: every start ends at once with the scripted
// matches, completed. For windows and forms whose tests are not about the search itself.
class ScriptedDiscovery : public TimerSourceDiscovery {
public:
    ScriptedDiscovery(SettingsStore &defaults, Clock &clock)
        : TimerSourceDiscovery(inertDiscoveryEnvironment(defaults, clock))
    {
    }

    void start(const QList<SharedTimerSource> &, std::optional<int>) override
    {
        ++starts;
        publish(scripted, false, true);
    }

    QList<TimerSourceMatch> scripted;
    int starts = 0;
};

} // namespace veltrane::testing
