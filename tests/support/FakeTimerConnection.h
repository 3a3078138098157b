#pragma once

#include "model/ComputerNameReporting.h"
#include "model/SharedTimerSource.h"
#include "model/TimerConnection.h"

#include <QList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace veltrane::testing {

// A connection the test drives: it records start() and stop(), and the test makes it report
// readings, contact, a browser link, a plan, a computer name or a failure. It reports whatever
// the test says even after stop(), so tests can play a late callback of a replaced connection.
class FakeTimerConnection final : public TimerConnection, public ComputerNameReporting {
public:
    explicit FakeTimerConnection(SharedTimerSource source)
        : m_source(std::move(source))
    {
    }

    const SharedTimerSource &source() const { return m_source; }
    int startCount() const { return m_startCount; }
    int stopCount() const { return m_stopCount; }
    // Started and not stopped since.
    bool isRunning() const { return m_startCount > m_stopCount; }

    std::optional<SharedTimerError> lastError() const override { return m_lastError; }
    void start() override { ++m_startCount; }
    void stop() override { ++m_stopCount; }

    void deliver(const QList<SharedTimerReading> &readings);
    void contact();
    void reportBrowserURL(const URL &url);
    void reportSelection(const PlanningCenterSelection &selection);
    void reportComputerName(const QString &name);
    // Records the error as lastError and calls onFailure, as a connection that stops does.
    void fail(std::optional<SharedTimerError> error);

private:
    SharedTimerSource m_source;
    std::optional<SharedTimerError> m_lastError;
    int m_startCount = 0;
    int m_stopCount = 0;
};

// Makes FakeTimerConnections for the code under test and remembers each one weakly, so a test
// can reach the current connection of a source (while its owner keeps it) and count how many
// were made. The factory function may outlive this object.
class FakeTimerConnectionFactory {
public:
    FakeTimerConnectionFactory();

    TimerConnectionFactory factory() const;

    int madeCount() const;
    int madeCount(const QUuid &sourceID) const;
    // The newest connection made for the source, while something still holds it.
    std::shared_ptr<FakeTimerConnection> latest(const QUuid &sourceID) const;

private:
    struct State {
        std::vector<std::pair<QUuid, std::weak_ptr<FakeTimerConnection>>> made;
    };
    std::shared_ptr<State> m_state;
};

} // namespace veltrane::testing
