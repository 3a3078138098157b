#pragma once

#include "tests/support/QtPrinters.h"

#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "readers/ProviderConnection.h"
#include "tests/support/FakeTimerSecretStore.h"
#include "tests/support/MakeSource.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

namespace veltrane::testing {

// One ProviderConnection on a virtual clock, with every callback recorded in order.
class ProviderConnectionFixture : public ::testing::Test {
protected:
    VirtualClock clock;
    FakeTimerSecretStore secrets;
    std::shared_ptr<ProviderConnection> connection;
    QList<QList<SharedTimerReading>> readings;
    QList<PlanningCenterSelection> selections;
    QStringList names;
    int failures = 0;
    // "selection", "readings", "failure", "name" in the order they came.
    QStringList events;

    void TearDown() override
    {
        if (connection)
            connection->stop();
        connection.reset();
        drainEvents();
    }

    ProviderConnection &make(const SharedTimerSource &source,
        std::shared_ptr<PlanningCenterReadingClient> planning = nullptr,
        std::shared_ptr<ResiReadingClient> resi = nullptr, CompanionReaderFactory companion = {})
    {
        connection = std::make_shared<ProviderConnection>(source, &secrets,
            std::make_shared<TimerReadHTTP>(makeTimerSession(clock)), std::move(planning), std::move(resi),
            std::move(companion), clock);
        connection->onReadings = [this](QList<SharedTimerReading> list) {
            events.append(QStringLiteral("readings"));
            readings.append(list);
        };
        connection->onFailure = [this] {
            events.append(QStringLiteral("failure"));
            ++failures;
        };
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
    bool waitForReadingsOrFailure(int count)
    {
        return processEventsUntil([&] { return readings.size() >= count || failures > 0; });
    }

    std::optional<SharedTimerError::Case> lastErrorCase() const
    {
        const auto error = connection->lastError();
        return error ? std::optional(error->code()) : std::nullopt;
    }
};

} // namespace veltrane::testing
