/*
 * Builds a ProviderConnection around the base fixture's clock and secret store and gathers its
 * callbacks into lists a test can compare. A test calls make(), starts the returned connection,
 * waits with one of the helpers and then reads the lists. The lists and the failure count belong
 * to the fixture, so they keep growing across several make() calls unless the test resets them.
 */
#pragma once

#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "readers/ProviderConnection.h"
#include "tests/readers/ReaderConnectionFixture.h"
#include "tests/support/MakeSource.h"

#include <QStringList>

#include <memory>

namespace veltrane::testing {

// One ProviderConnection on a virtual clock, with every callback recorded in order.
class ProviderConnectionFixture : public ReaderConnectionFixture<ProviderConnection> {
protected:
    QList<PlanningCenterSelection> selections;
    QStringList names;
    // `events` also names "selection" and "name".

    ProviderConnection &make(const SharedTimerSource &source,
        std::shared_ptr<PlanningCenterReadingClient> planning = nullptr,
        std::shared_ptr<ResiReadingClient> resi = nullptr, CompanionReaderFactory companion = {})
    {
        connection = std::make_shared<ProviderConnection>(source, &secrets,
            std::make_shared<TimerReadHTTP>(makeTimerSession(clock)), std::move(planning), std::move(resi),
            std::move(companion), clock);
        // The callbacks are set before the caller gets to start(), so the first cycle is already
        // recorded.
        recordReadingsAndFailures();
        connection->onPlanningCenterSelection = [this](PlanningCenterSelection selection) {
            events.append(QStringLiteral("selection"));
            selections.append(selection);
        };
        connection->onComputerName = [this](QString name) {
            events.append(QStringLiteral("name"));
            names.append(name);
        };
        return *connection;
    }

    // Real I/O settles (stand-ins answer over sockets); virtual time does not move.
    bool waitForReadings(int count)
    {
        return processEventsUntil([&] { return readings.size() >= count; });
    }
    bool waitForFailure()
    {
        return processEventsUntil([&] { return failures > 0; });
    }
    // Also ends on a failure, so the caller checks `failures` afterwards to learn which of the two
    // came.
    bool waitForReadingsOrFailure(int count)
    {
        return processEventsUntil([&] { return readings.size() >= count || failures > 0; });
    }
};

} // namespace veltrane::testing
