#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "model/TimerHTTP.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerRequestBudget.h"
#include "model/TimerSession.h"
#include "platform/Json.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/SentinelRequest.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubHTTPServer.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Answer = StubHTTPServer::Answer;

// How one request ended.
struct Outcome {
    bool done = false;
    std::optional<QByteArray> body;
    std::optional<QJsonValue> json;
    std::optional<SharedTimerError::Case> error;
    std::optional<HTTPError::Kind> transport;
    bool decoding = false;
    bool cancelled = false;

    // "ok", the error's name, "decoding", "transport", "cancelled" or "pending".
    std::string summary() const
    {
        if (!done)
            return "pending";
        if (error) {
            switch (*error) {
            case SharedTimerError::response:
                return "response";
            case SharedTimerError::connection:
                return "connection";
            case SharedTimerError::authentication:
                return "authentication";
            case SharedTimerError::rateLimited:
                return "rateLimited";
            default:
                return "other shared error";
            }
        }
        if (transport)
            return "transport";
        if (decoding)
            return "decoding";
        if (cancelled)
            return "cancelled";
        return "ok";
    }
};

void keep(Outcome &outcome, const QByteArray &body)
{
    outcome.body = body;
}
void keep(Outcome &outcome, const QJsonObject &object)
{
    outcome.json = QJsonValue(object);
}
void keep(Outcome &outcome, const QJsonValue &value)
{
    outcome.json = value;
}

template <typename T> QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            keep(*outcome, co_await std::move(task));
    } catch (const SharedTimerError &error) {
        outcome->error = error.code();
    } catch (const HTTPError &error) {
        outcome->transport = error.kind();
    } catch (const json::DecodingError &) {
        outcome->decoding = true;
    } catch (const Cancelled &) {
        outcome->cancelled = true;
    }
    outcome->done = true;
}

QByteArray jsonOfSize(qsizetype size)
{
    return "{\"p\":\"" + QByteArray(size - 8, 'x') + "\"}";
}

class TimerHTTPTest : public ::testing::Test {
protected:
    URL url(const QString &path = u"/timer"_s) const { return *URL::fromText(server.url(path).toString()); }

    // Two requests to held answers end as timed out just after `limit`, not 0.1 s before it.
    void expectBothTimeOutAfter(std::shared_ptr<Outcome> one, std::shared_ptr<Outcome> two, Duration limit)
    {
        ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 2; }));
        clock.advance(limit - 0.1s);
        EXPECT_FALSE(one->done);
        EXPECT_FALSE(two->done);
        clock.advance(0.2s);
        ASSERT_TRUE(processEventsUntil([&] { return one->done && two->done; }));
        EXPECT_EQ(one->transport, HTTPError::timedOut);
        EXPECT_EQ(two->transport, HTTPError::timedOut);
    }

    template <typename T> std::shared_ptr<Outcome> start(QCoro::Task<T> task)
    {
        auto outcome = std::make_shared<Outcome>();
        capture(std::move(task), outcome);
        return outcome;
    }

    template <typename T> Outcome finish(QCoro::Task<T> task)
    {
        auto outcome = start(std::move(task));
        EXPECT_TRUE(processEventsUntil([&] { return outcome->done; }));
        return *outcome;
    }

    Outcome get(const QString &path = u"/timer"_s) { return finish(read.get(url(path))); }

    // Sends one more request and waits for its answer. A request that was to go out before it
    // has reached the server by then, so a "nothing was sent" check after it cannot pass only
    // because that request is late.
    void sendSentinel()
    {
        server.enqueue(Answer {200, {}, "sentinel"});
        EXPECT_EQ(get(QString::fromLatin1(sentinelPath)).summary(), "ok");
    }

    // The requests the server has seen, without the sentinels.
    QList<StubHTTPServer::Request> requestsBesidesSentinels() const { return withoutSentinels(server.requests()); }
    Outcome getJSON() { return finish(read.getJSON(url())); }
    Outcome requestJSON(std::optional<QString> bearer = std::nullopt, bool wait = false)
    {
        return finish(http.requestJSON(url(), std::move(bearer), wait));
    }

    VirtualClock clock;
    StubHTTPServer server;
    TimerRequestBudget budget {{1, 0.01}, clock}; // one token, then none for 100 s
    TimerReadHTTP read {makeTimerSession(clock)};
    TimerHTTP http {makeTimerSession(clock), budget};
};

TEST_F(TimerHTTPTest, StatusesMapOntoTheSharedErrorsAndRedirectsAreNeverFollowed)
{
    struct Case {
        int status;
        const char *read;
        const char *http;
    };
    const Case cases[] = {
        {200, "ok", "ok"},
        {204, "ok", "ok"},
        {299, "ok", "ok"},
        {301, "response", "connection"},
        {302, "response", "connection"},
        {304, "response", "connection"},
        {307, "response", "connection"},
        {400, "response", "connection"},
        {401, "authentication", "authentication"},
        {403, "authentication", "authentication"},
        {404, "response", "connection"},
        {429, "rateLimited", "rateLimited"},
        {500, "response", "connection"},
        {503, "response", "connection"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const QByteArray body = c.status == 204 || c.status == 304 ? QByteArray() : "{}";
        const Answer answer {c.status, {{"Location", server.url(u"/moved"_s).toEncoded()}}, body};
        server.enqueue(answer);
        EXPECT_EQ(get().summary(), c.read);
        server.enqueue(answer);
        EXPECT_EQ(requestJSON().summary(), c.http);
    }
    for (const auto &request : server.requests())
        EXPECT_EQ(request.target, "/timer");
}

TEST_F(TimerHTTPTest, BodySizeLimitsHoldAtTheirExactBounds)
{
    struct Case {
        qsizetype size;
        const char *read;
        const char *http;
    };
    const Case cases[] = {
        {999'999, "ok", "ok"},
        {1'000'000, "ok", "connection"},
        {1'000'001, "response", "connection"},
    };
    // The default session stops reading past the limit; a session without one judges the body
    // once it is all there. Both must refuse the same sizes.
    TimerReadHTTP unlimitedRead {std::make_unique<HTTPSession>(HTTPSession::Configuration {}, clock)};
    TimerHTTP unlimitedHTTP {std::make_unique<HTTPSession>(HTTPSession::Configuration {}, clock), budget};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray body = jsonOfSize(c.size);
        for (int i = 0; i < 4; ++i)
            server.enqueue(Answer {200, {}, body});

        const Outcome bytes = get();
        EXPECT_EQ(bytes.summary(), c.read);
        if (bytes.body) {
            EXPECT_EQ(bytes.body->size(), c.size);
        }
        EXPECT_EQ(finish(unlimitedRead.get(url())).summary(), c.read);
        EXPECT_EQ(requestJSON().summary(), c.http);
        EXPECT_EQ(finish(unlimitedHTTP.requestJSON(url(), std::nullopt, false)).summary(), c.http);
    }
}

TEST_F(TimerHTTPTest, JSONShapesAreJudgedByEachObjectsOwnRules)
{
    struct Case {
        QByteArray body;
        const char *getJSON;
        const char *requestJSON;
    };
    const Case cases[] = {
        {R"({"timers":[]})", "ok", "ok"},
        {R"([1,2])", "response", "ok"},
        {"", "decoding", "ok"},
        {R"({"ok":false})", "response", "response"},
        {R"({"success":false})", "response", "response"},
        {R"({"ok":true,"success":false})", "response", "response"},
        {R"({"ok":"false","success":0})", "ok", "ok"},
        {R"({"ok":null})", "ok", "ok"},
        {R"("text")", "decoding", "decoding"},
        {"42", "decoding", "decoding"},
        {"not json", "decoding", "decoding"},
        {R"({"a":1} trailing)", "decoding", "decoding"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        server.enqueue(Answer {200, {}, c.body});
        const Outcome object = getJSON();
        EXPECT_EQ(object.summary(), c.getJSON);
        server.enqueue(Answer {200, {}, c.body});
        const Outcome value = requestJSON();
        EXPECT_EQ(value.summary(), c.requestJSON);
        if (object.json) {
            EXPECT_EQ(*object.json, json::parse(c.body));
        }
        if (value.json) {
            EXPECT_EQ(*value.json, c.body.isEmpty() ? QJsonValue(QJsonObject()) : json::parse(c.body));
        }
    }
}

TEST_F(TimerHTTPTest, WithoutATokenNothingTouchesTheBudgetAndNoAuthorizationIsSent)
{
    for (int i = 0; i < 3; ++i) {
        server.enqueue(Answer {200, {}, "{}"});
        EXPECT_EQ(requestJSON().summary(), "ok");
        server.enqueue(Answer {200, {}, "{}"});
        EXPECT_EQ(get().summary(), "ok");
    }
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.hasHeader("Authorization"));
    // The one token is still there.
    EXPECT_EQ(finish(budget.acquire(u"127.0.0.1"_s, false)).summary(), "ok");
}

TEST_F(TimerHTTPTest, ATokenGoesOutAsBearerOnlyAfterABudgetTokenForTheHost)
{
    server.enqueue(Answer {200, {}, "{}"});
    EXPECT_EQ(requestJSON(u"s3cret"_s).summary(), "ok");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer s3cret");
    // The request took the host's one token.
    EXPECT_EQ(finish(budget.acquire(u"127.0.0.1"_s, false)).summary(), "rateLimited");

    EXPECT_EQ(requestJSON(u"s3cret"_s, false).summary(), "rateLimited");
    auto waiting = start(http.requestJSON(url(), u"s3cret"_s, true));
    clock.advance(11.9s);
    EXPECT_FALSE(waiting->done);
    clock.advance(0.2s);
    EXPECT_EQ(waiting->summary(), "rateLimited");
    EXPECT_EQ(server.requests().size(), 1); // nothing sent without a token
}

TEST_F(TimerHTTPTest, AWaitingRequestIsSentOnceItsBudgetTokenComes)
{
    TimerRequestBudget slow({1, 1}, clock);
    TimerHTTP paced {makeTimerSession(clock), slow};
    server.enqueue(Answer {200, {}, "{}"});
    EXPECT_EQ(finish(paced.requestJSON(url(), u"k"_s, false)).summary(), "ok");

    auto waiting = start(paced.requestJSON(url(), u"k"_s, true));
    sendSentinel();
    EXPECT_EQ(requestsBesidesSentinels().size(), 1);
    server.enqueue(Answer {200, {}, "[]"});
    clock.advance(1s);
    ASSERT_TRUE(processEventsUntil([&] { return waiting->done; }));
    EXPECT_EQ(waiting->summary(), "ok");
    EXPECT_EQ(waiting->json, QJsonValue(QJsonArray()));
    ASSERT_EQ(requestsBesidesSentinels().size(), 2);
    EXPECT_EQ(requestsBesidesSentinels()[1].header("Authorization"), "Bearer k");
}

TEST_F(TimerHTTPTest, TransportFailuresPassThroughUnchanged)
{
    // Qt sends a request once more when its connection closed before any answer.
    for (int i = 0; i < 4; ++i)
        server.enqueue(Answer::dropped());
    EXPECT_EQ(get().transport, HTTPError::connectionLost);
    EXPECT_EQ(requestJSON().transport, HTTPError::connectionLost);

    const quint16 port = closedPort();
    ASSERT_NE(port, 0);
    const URL closed = *URL::fromText(u"http://127.0.0.1:%1/timer"_s.arg(port));
    EXPECT_EQ(finish(read.get(closed)).transport, HTTPError::cannotConnect);
    EXPECT_EQ(finish(http.requestJSON(closed, std::nullopt, false)).transport, HTTPError::cannotConnect);
}

TEST_F(TimerHTTPTest, TheDefaultSessionEndsARequestAfterFiveIdleSeconds)
{
    server.enqueue(Answer::held());
    server.enqueue(Answer::held());
    expectBothTimeOutAfter(start(read.getJSON(url())), start(http.requestJSON(url(), std::nullopt, false)), 5s);
}

TEST_F(TimerHTTPTest, EveryRequestHasASixtySecondTimeOutOfItsOwn)
{
    const HTTPSession::Configuration patient {.requestTimeout = 600s, .resourceTimeout = 600s};
    TimerReadHTTP patientRead {std::make_unique<HTTPSession>(patient, clock)};
    TimerHTTP patientHTTP {std::make_unique<HTTPSession>(patient, clock), budget};
    server.enqueue(Answer::held());
    server.enqueue(Answer::held());
    expectBothTimeOutAfter(
        start(patientRead.get(url())), start(patientHTTP.requestJSON(url(), std::nullopt, false)), 60s);
}

TEST_F(TimerHTTPTest, CancellationSendsNothingAndReleasingTheObjectEndsItsRequests)
{
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_EQ(finish(read.get(url(), cancelled.token())).summary(), "cancelled");
    EXPECT_EQ(finish(http.requestJSON(url(), std::nullopt, false, cancelled.token())).summary(), "cancelled");
    EXPECT_EQ(finish(http.requestJSON(url(), u"k"_s, false, cancelled.token())).summary(), "cancelled");
    EXPECT_EQ(finish(budget.acquire(u"127.0.0.1"_s, false)).summary(), "ok"); // no token was taken
    sendSentinel();
    EXPECT_TRUE(requestsBesidesSentinels().isEmpty());

    // In flight on the wire, and waiting for a budget token, when their objects go.
    TimerRequestBudget slow({1, 1}, clock);
    EXPECT_EQ(finish(slow.acquire(u"127.0.0.1"_s, false)).summary(), "ok");
    auto reader = std::make_unique<TimerReadHTTP>(makeTimerSession(clock));
    auto streamer = std::make_unique<TimerHTTP>(makeTimerSession(clock), slow);
    server.enqueue(Answer::held());
    auto onTheWire = start(reader->get(url()));
    auto waitingForToken = start(streamer->requestJSON(url(), u"k"_s, true));
    ASSERT_TRUE(processEventsUntil([&] { return requestsBesidesSentinels().size() == 1; }));
    reader.reset();
    streamer.reset();
    ASSERT_TRUE(processEventsUntil([&] { return onTheWire->done; }));
    EXPECT_EQ(onTheWire->summary(), "cancelled");
    clock.advance(1s); // the token comes, but there is no session to send with any more
    ASSERT_TRUE(processEventsUntil([&] { return waitingForToken->done; }));
    EXPECT_EQ(waitingForToken->summary(), "cancelled");
    sendSentinel();
    EXPECT_EQ(requestsBesidesSentinels().size(), 1);
}

} // namespace
