/*
 * Plays Planning Center for code that sends requests through the transport interface. send()
 * records the request, waits if a hold matches it, picks an answer from the routes, sleeps for the
 * answer's delay on the given clock, then throws its error or returns its data. Routes and holds
 * are consumed as requests come in, so the order of requests decides which answer each one gets.
 */
#include "tests/support/FakePlanningCenterTransport.h"

#include <QFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {

FakePlanningCenterTransport::FakePlanningCenterTransport(Clock &clock)
    : m_clock(clock)
{
}

QByteArray FakePlanningCenterTransport::fixtureBytes(const QString &name)
{
    QFile file(QStringLiteral(VELTRANE_PLANNINGCENTER_FIXTURES) + u'/' + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no Planning Center fixture " << name.toStdString();
        return {};
    }
    return file.readAll();
}

FakePlanningCenterTransport::Answer FakePlanningCenterTransport::fixture(const QString &name, int status)
{
    return Answer {.status = status, .body = fixtureBytes(name)};
}

void FakePlanningCenterTransport::route(const QByteArray &method, const QString &path, Answer answer, QueryItems query)
{
    route(method, path, std::vector<Answer> {std::move(answer)}, std::move(query));
}

void FakePlanningCenterTransport::route(
    const QByteArray &method, const QString &path, std::vector<Answer> answers, QueryItems query)
{
    m_routes.push_back(Route {method, path, std::move(query), {answers.begin(), answers.end()}});
}

void FakePlanningCenterTransport::holdNext(const QByteArray &method, const QString &path)
{
    m_holdRequests.push_back(Hold {method, path});
}

void FakePlanningCenterTransport::release(std::exception_ptr error)
{
    if (m_held.empty())
        return;
    const Waker held = m_held.front();
    // Removed before waking, so code that runs on the wake finds the next held request at the
    // front.
    m_held.pop_front();
    if (error)
        held.fail(std::move(error));
    else
        held.wake();
}

FakePlanningCenterTransport::QueryItems FakePlanningCenterTransport::queryItems(const HTTPRequest &request)
{
    QueryItems items;
    for (const auto &[name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded))
        items.append({name, value});
    return items;
}

int FakePlanningCenterTransport::count(const QByteArray &method, const QString &path) const
{
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(), [&method, &path](const HTTPRequest &request) {
        return request.method == method && request.url.path() == path;
    }));
}

FakePlanningCenterTransport::Answer FakePlanningCenterTransport::answerFor(const HTTPRequest &request)
{
    const QueryItems items = queryItems(request);
    Route *best = nullptr;
    for (Route &route : m_routes) {
        if (route.method != request.method || route.path != request.url.path())
            continue;
        // Name and value must both match, as decoded text; a route without query items accepts any
        // query.
        const bool hasAll = std::all_of(route.query.cbegin(), route.query.cend(),
            [&items](const std::pair<QString, QString> &item) { return items.contains(item); });
        // The strict comparison gives a tie to the route added first. A route naming one matching
        // item beats one naming none, whatever their order.
        if (hasAll && (!best || route.query.size() > best->query.size()))
            best = &route;
    }
    // A route queued with an empty answer list also ends up here.
    if (!best || best->answers.empty())
        return Answer {.status = 404, .body = R"({"errors":[{"status":"404","title":"Not Found"}]})"_ba};
    Answer answer = best->answers.front();
    // The last answer is never popped: a queue of A, B answers A, B, B and so on.
    if (best->answers.size() > 1)
        best->answers.pop_front();
    return answer;
}

QCoro::Task<PlanningCenterHTTPResult> FakePlanningCenterTransport::send(HTTPRequest request)
{
    // Recorded before any wait, so requests() and count() include requests still held.
    m_requests.push_back(request);
    const auto hold = std::find_if(m_holdRequests.begin(), m_holdRequests.end(),
        [&request](const Hold &h) { return h.method == request.method && h.path == request.url.path(); });
    if (hold != m_holdRequests.end()) {
        // A hold is spent by one request, so a second request to the same path passes unless
        // holdNext() was called twice.
        m_holdRequests.erase(hold);
        WaitPoint wait;
        m_held.push_back(wait.waker());
        co_await wait;
    }
    // Chosen only after the hold, so routes added meanwhile count. It is a copy because the routes
    // may change during the sleep below.
    const Answer answer = answerFor(request);
    if (answer.delay > Duration(0))
        co_await m_clock.sleep(answer.delay);
    // Errors are thrown after the delay too, so a slow failure can be scripted.
    if (answer.error)
        std::rethrow_exception(answer.error);
    co_return PlanningCenterHTTPResult {
        .data = answer.body,
        .status = answer.status,
        .serverDate = answer.serverDate,
        .receivedAt = m_clock.now(),
    };
}

} // namespace veltrane::testing
