// Plan following: the plan-times and LIVE requests, one plan read as a frame, and the walk to the
// next plans once the followed one is over.

#include "planningcenter/PlanningCenterClient.h"

#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterClock.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/Clock.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// One poll looks this many plans ahead at most.
constexpr int hopLimit = 4;

// Shared exit for a request that cannot be made and for an answer that cannot be used; callers see
// the same error code for both.
[[noreturn]] void failResponse()
{
    throw PlanningCenterError(PlanningCenterError::response);
}

// Items arriving with LIVE carry only title and length. They cannot replace the items document for
// plannedItemEnd, which also reads sequence and service_position.
PlanningCenterClient::QueryItems liveQuery()
{
    return {
        {u"include"_s, u"current_item_time,next_item_time,items"_s},
        {u"fields[Item]"_s, u"title,length"_s},
        {u"fields[ItemTime]"_s, u"length_offset,live_start_at,live_end_at,exclude,item,plan_time,plan"_s},
    };
}

PlanningCenterClient::QueryItems nextPlanQuery()
{
    return {{u"fields[Plan]"_s, u"title,dates,sort_date"_s}};
}

// Cancellation, a signed-out account and, where `accountChanged` says so, another account end the
// step: none of them is a reason to keep counting on what was read before.
bool endsStep(const std::exception_ptr &error, bool accountChanged)
{
    // Rethrowing is how the type behind an exception_ptr is read; the pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (const PlanningCenterError &failure) {
        // followPlan passes false for the next-plan request: an accountChanged failure there
        // becomes a notice first, and the organization check at the end of the walk decides.
        return failure.code() == PlanningCenterError::signedOut
            || (accountChanged && failure.code() == PlanningCenterError::accountChanged);
    } catch (...) {
        return false;
    }
}

// Returns a copy, so a coroutine can keep using it after the source has been moved away.
PlanningCenterSelection requireSelection(const SharedTimerSource &source)
{
    if (!source.planningCenter || !isValidSelection(*source.planningCenter))
        failResponse();
    return *source.planningCenter;
}

// Plan times of a next plan hold only the time types Planning Center has; it must have one of
// type "service" to be followed.
bool hasServiceTimes(const PlanningCenterDocument &planTimes)
{
    bool service = false;
    // The loop does not stop at the first service, so a later plan time of an unknown type still
    // fails the answer. An empty list gives false, and the walk skips that plan.
    for (const PlanningCenterResource &planTime : planTimes.data) {
        const std::optional<QString> type = planTime.stringAttribute(u"time_type"_s);
        if (planTime.type != u"PlanTime" || !type
            || (*type != u"service" && *type != u"rehearsal" && *type != u"other"))
            failResponse();
        service = service || *type == u"service";
    }
    return service;
}

} // namespace

QCoro::Task<PlanningCenterSample> PlanningCenterClient::fetchPlanTimes(
    PlanningCenterSelection selection, CancellationToken token)
{
    PlanningCenterSample sample = co_await fetchSample(planPath(selection) + u"/plan_times"_s, planTimesQuery(), token);
    // More than 100 plan times are never used: a partial list would hide services.
    if (sample.document.hasMore)
        failResponse();
    co_return sample;
}

QCoro::Task<PlanningCenterSample> PlanningCenterClient::fetchLive(
    PlanningCenterSelection selection, CancellationToken token)
{
    co_return co_await fetchSample(planPath(selection) + u"/live"_s, liveQuery(), token);
}

// Plan times are required and their failure is thrown on, while a LIVE failure is mostly absorbed:
// the frame then carries a substitute sample and a liveFailure text. The walk passes `times` in
// when it has already fetched them, which saves a second request.
QCoro::Task<PlanningCenterFollowFrame> PlanningCenterClient::makeFollowFrame(
    SharedTimerSource source, std::optional<PlanningCenterSample> times, CancellationToken token)
{
    const PlanningCenterSelection selection = requireSelection(source);
    // The client may be destroyed while a request is awaited, so members are reached through
    // alive(self) after each suspension.
    const QPointer<PlanningCenterClient> self(this);
    if (!times)
        times = co_await fetchPlanTimes(selection, token);
    std::exception_ptr error;
    try {
        PlanningCenterSample live = co_await alive(self)->fetchLive(selection, token);
        co_return PlanningCenterFollowFrame {std::move(source), std::move(*times), std::move(live), {}, {}};
    } catch (...) {
        error = std::current_exception();
    }
    // Reached only after a failure, because the successful path has returned inside the try block.
    if (endsStep(error, true))
        std::rethrow_exception(error);
    // The substitute is built from the plan times, so this has to run before they are moved into
    // the frame below.
    PlanningCenterSample live = PlanningCenterSample::substitute(*times, alive(self)->m_clock.now());
    co_return PlanningCenterFollowFrame {std::move(source), std::move(*times), std::move(live),
        u"LIVE timing is unavailable. Keeping this plan until its completion can be checked."_s, {}};
}

// Reads the plan reached by the last poll, then steps to the next plan for as long as the one in
// `frame` is finished. The last accepted frame is returned and remembered in the cursor; an
// exception on the way leaves the cursor as it was.
QCoro::Task<PlanningCenterFollowFrame> PlanningCenterClient::followPlan(
    SharedTimerSource source, CancellationToken token)
{
    const PlanningCenterSelection polled = requireSelection(source);
    const QPointer<PlanningCenterClient> self(this);
    // The cursor is keyed by the selection that was polled, not by the plan the walk reached, so
    // the next poll of the same source finds it again.
    const QString fingerprint = selectionFingerprint(polled);
    SharedTimerSource start = source;
    if (m_planFollowCursor && m_planFollowCursor->sourceID == source.id
        && m_planFollowCursor->inputFingerprint == fingerprint)
        start = m_planFollowCursor->source;

    PlanningCenterFollowFrame frame = co_await makeFollowFrame(start, std::nullopt, token);
    // `current` is where the walk stands and `frame` is what gets counted on. They part when a
    // plan without service times is skipped.
    PlanningCenterSelection current = *frame.source.planningCenter;
    QSet<QString> visited {current.planID};
    // Skipped plans use up hops too: after three skips, only one more plan is looked at in this
    // poll.
    for (int hop = 0; hop < hopLimit; ++hop) {
        // Without real LIVE data the end of the plan cannot be judged, so the walk stays. After a
        // skip the same frame is tested again and is still finished.
        if (frame.liveFailure
            || !isPlanFinished(
                *frame.source.planningCenter, frame.times.document, frame.live.document, frame.live.sourceNow))
            break;

        PlanningCenterSample answer;
        std::exception_ptr error;
        try {
            answer = co_await alive(self)->fetchSample(planPath(current) + u"/next_plan"_s, nextPlanQuery(), token);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            if (endsStep(error, false))
                std::rethrow_exception(error);
            frame.notice = u"Could not check the next plan. Keeping the current plan; retrying automatically."_s;
            break;
        }
        // A single object is parsed into a one-element list and null into an empty one, so the
        // size tells a next plan from none.
        if (answer.document.hasMore || answer.document.data.size() > 1)
            failResponse();
        if (answer.document.data.isEmpty()) {
            frame.notice = u"Waiting for the next plan in this service. Checking automatically."_s;
            break;
        }
        const PlanningCenterResource &plan = answer.document.data.front();
        // A plan already seen in this poll would make the walk loop, so it fails the answer.
        if (plan.type != u"Plan" || !isValidPlanningCenterID(plan.id) || visited.contains(plan.id))
            failResponse();
        visited.insert(plan.id);
        // Only a service type that is named and different is refused; an answer without this
        // relationship passes.
        if (plan.relationships) {
            const auto serviceType = plan.relationships->constFind(u"service_type"_s);
            if (serviceType != plan.relationships->cend() && serviceType->data
                && serviceType->data->id != polled.serviceTypeID)
                failResponse();
        }

        PlanningCenterSelection next = current;
        next.planID = plan.id;
        PlanningCenterSample nextTimes = co_await alive(self)->fetchPlanTimes(next, token);
        if (!hasServiceTimes(nextTimes.document)) {
            // Skipped: the walk goes on from it, counting on the current plan meanwhile.
            frame.notice = u"Waiting for the next plan with service times. Checking automatically."_s;
            current = next;
            continue;
        }
        // services() sorts by start and is never empty, so front() is the earliest service. With
        // services at 9:00 and 11:00 now, a next plan starting at 10:00 passes, and one starting
        // at 9:00 fails.
        const QList<PlanningCenterClock::Service> nextServices
            = PlanningCenterClock::services(nextTimes.document.data, nextTimes.document.hasMore);
        const QList<PlanningCenterClock::Service> currentServices
            = PlanningCenterClock::services(frame.times.document.data, frame.times.document.hasMore);
        // Only forward: a next plan that starts no later than this one would go round in circles.
        if (!(nextServices.front().start > currentServices.front().start))
            failResponse();

        SharedTimerSource nextSource = frame.source;
        nextSource.planningCenter = next;
        PlanningCenterFollowFrame nextFrame
            = co_await alive(self)->makeFollowFrame(std::move(nextSource), std::move(nextTimes), token);
        if (nextFrame.liveFailure) {
            frame.notice
                = u"The next plan's LIVE status is unavailable. Keeping the current plan; retrying automatically."_s;
            break;
        }
        token.throwIfCancelled();
        // Taking the whole new frame also drops a notice left by plans skipped on the way.
        frame = std::move(nextFrame);
        current = next;
    }

    // The breaks above leave the loop without passing its own cancellation check. From here on
    // nothing is awaited, so the account cannot change between the check and the cursor update.
    token.throwIfCancelled();
    PlanningCenterClient *client = alive(self);
    const std::optional<QString> organization
        = client->account() ? client->account()->credentialOrganizationID() : std::nullopt;
    if (organization != polled.organizationID)
        throw PlanningCenterError(PlanningCenterError::accountChanged);
    // The cursor holds the accepted plan, not a skipped one. If plan 2 was skipped and nothing
    // followed it, the next poll starts from plan 1 and asks again.
    client->m_planFollowCursor = PlanningCenterPlanCursor {source.id, fingerprint, frame.source};
    co_return frame;
}

} // namespace veltrane
