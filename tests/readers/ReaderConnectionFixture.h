#pragma once

#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "model/SharedTimerReading.h"
#include "tests/support/FakeTimerSecretStore.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace veltrane::testing {

// What the connection fixtures share: the clock and secret store a connection is made with, the
// connection under test, and its readings and failures in the order they came.
template <typename Connection> class ReaderConnectionFixture : public ::testing::Test {
protected:
    VirtualClock clock;
    FakeTimerSecretStore secrets;
    std::shared_ptr<Connection> connection;
    QList<QList<SharedTimerReading>> readings;
    int failures = 0;
    // The callbacks by name ("readings", "failure" and those a fixture adds) in the order they came.
    QStringList events;

    void TearDown() override
    {
        if (connection)
            connection->stop();
        connection.reset();
        drainEvents();
    }

    // Records the readings and failures of the connection just made.
    void recordReadingsAndFailures()
    {
        connection->onReadings = [this](QList<SharedTimerReading> list) {
            events.append(QStringLiteral("readings"));
            readings.append(list);
        };
        connection->onFailure = [this] {
            events.append(QStringLiteral("failure"));
            ++failures;
        };
    }

    std::optional<SharedTimerError::Case> lastErrorCase() const
    {
        const auto error = connection->lastError();
        return error ? std::optional(error->code()) : std::nullopt;
    }
};

} // namespace veltrane::testing
