/*
 * Plays the Resi Studio server from scripts set by the test. A request passes through send(),
 * which records it, waits if a hold matches its method and path, and only then asks answerFor()
 * for the route's next answer. Holds and wakers are kept apart from the routes, so a test can
 * change a route while a request is held and the request gets the new answer.
 */
#include "tests/support/FakeResiStudioTransport.h"

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {

FakeResiStudioTransport::FakeResiStudioTransport(Clock &clock, ResiStudioService service)
    : m_clock(clock)
    , m_service(std::move(service))
{
}

void FakeResiStudioTransport::route(const QByteArray &method, const QString &path, Answer answer)
{
    route(method, path, std::vector<Answer> {std::move(answer)});
}

void FakeResiStudioTransport::route(const QByteArray &method, const QString &path, std::vector<Answer> answers)
{
    // A new script for a route replaces the old one.
    std::erase_if(m_routes, [&](const Route &r) { return r.method == method && r.path == path; });
    m_routes.push_back(Route {method, path, {answers.begin(), answers.end()}});
}

void FakeResiStudioTransport::holdNext(const QByteArray &method, const QString &path)
{
    // Holds add up: two calls for one route hold its next two requests, one each.
    m_holdRequests.push_back(Hold {method, path});
}

int FakeResiStudioTransport::heldCount() const
{
    return int(std::count_if(m_held.cbegin(), m_held.cend(), [](const Waker &w) { return w.isWaiting(); }));
}

void FakeResiStudioTransport::release()
{
    // A request cancelled while held leaves its waker in the queue. Such entries are dropped here
    // until one that still waits is found, so one release() lets at most one request go on.
    while (!m_held.empty()) {
        const Waker held = m_held.front();
        m_held.pop_front();
        if (held.isWaiting()) {
            held.wake();
            return;
        }
    }
}

int FakeResiStudioTransport::count(const QByteArray &method, const QString &path) const
{
    // url.path() leaves out the query, so a request for /a?x=1 counts as /a.
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(),
        [&](const ResiStudioRequest &request) { return request.method == method && request.url.path() == path; }));
}

FakeResiStudioTransport::Answer FakeResiStudioTransport::answerFor(const ResiStudioRequest &request)
{
    const auto found = std::find_if(m_routes.begin(), m_routes.end(),
        [&](const Route &r) { return r.method == request.method && r.path == request.url.path(); });
    if (found == m_routes.end() || found->answers.empty())
        return Answer {.status = 404, .body = "not found"_ba};
    // With answers 500 and 200 queued, the first request gets 500 and is popped; the second and
    // all later ones get 200, as the last is never removed.
    Answer answer = found->answers.front();
    if (found->answers.size() > 1)
        found->answers.pop_front();
    return answer;
}

QCoro::Task<ResiStudioHTTPResult> FakeResiStudioTransport::send(ResiStudioRequest request, CancellationToken token)
{
    token.throwIfCancelled();
    // Recorded before any wait, so count() already includes a held request. One cancelled before
    // this point is not recorded.
    m_requests.push_back(request);
    const auto hold = std::find_if(m_holdRequests.begin(), m_holdRequests.end(),
        [&](const Hold &h) { return h.method == request.method && h.path == request.url.path(); });
    if (hold != m_holdRequests.end()) {
        // Used up before the wait, so the next request on this route is not held by the same
        // entry.
        m_holdRequests.erase(hold);
        WaitPoint wait(token);
        m_held.push_back(wait.waker());
        co_await wait;
    }
    const Answer answer = answerFor(request);
    if (answer.error)
        std::rethrow_exception(answer.error);
    co_return ResiStudioHTTPResult {
        .data = answer.body,
        .status = answer.status,
        .headers = answer.headers,
        .serverDate = answer.serverDate,
        .receivedAt = m_clock.now(),
    };
}

} // namespace veltrane::testing
