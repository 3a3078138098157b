#pragma once

// A LiveTimerConnection started against a stand-in on the test network, with every callback
// recorded and the test's virtual clock driving pings, limits and the request budget.
#include "model/ClockAndBudgets.h"
#include "model/TimerHTTP.h"
#include "model/TimerSession.h"
#include "readers/LiveTimerConnection.h"
#include "tests/readers/ReaderConnectionFixture.h"
#include "tests/support/MakeSource.h"

#include <memory>

namespace veltrane::testing {

using namespace Qt::StringLiterals;

class LiveTimerConnectionTest : public ReaderConnectionFixture<LiveTimerConnection> {
protected:
    // Requests that carry a key take their turn in `budgets.shared`, on the test's clock.
    ClockAndBudgets budgets {clock};
    int contacts = 0;
    QList<URL> browserURLs;
    // `events` also names "contact" and "browserURL".

    LiveTimerConnection &start(SharedTimerProvider provider, quint16 port)
    {
        const QString scheme = provider == SharedTimerProvider::cueTimer ? u"tcp"_s : u"http"_s;
        return start(makeSource(provider, u"%1://192.168.77.3:%2"_s.arg(scheme).arg(port)));
    }

    LiveTimerConnection &start(const SharedTimerSource &source)
    {
        readings.clear();
        events.clear();
        failures = 0;
        contacts = 0;
        connection = std::make_shared<LiveTimerConnection>(
            source, &secrets, std::make_shared<TimerHTTP>(makeTimerSession(clock), budgets.shared), clock);
        recordReadingsAndFailures();
        connection->onContact = [this] {
            events.append(u"contact"_s);
            ++contacts;
        };
        connection->onBrowserURL = [this](URL url) {
            events.append(u"browserURL"_s);
            browserURLs.append(url);
        };
        connection->start();
        return *connection;
    }

    // One health round: the ping goes out and its pong comes back (contact), then the provider's
    // refresh. One round at a time: a single long advance would also run out the pong's limit.
    void pingRound()
    {
        const int before = contacts;
        clock.advance(LiveTimerConnection::pingInterval);
        ASSERT_TRUE(processEventsUntil([&] { return contacts > before; }));
    }

    // Lets anything late arrive, then checks that exactly one failure was reported.
    void expectOneConnectionFailure()
    {
        ASSERT_TRUE(processEventsUntil([&] { return failures > 0; }));
        processEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(lastErrorCase(), SharedTimerError::connection);
    }
};

} // namespace veltrane::testing
