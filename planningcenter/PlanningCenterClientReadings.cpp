// One poll of a Planning Center source: the plan to count on, its plan times, items and LIVE, and
// the service clock over them.

#include "planningcenter/PlanningCenterClient.h"

#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterServiceClock.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/Clock.h"
#include "platform/Text.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Cancellation and a signed-out account end the poll; any other failure of the items or of LIVE
// only takes away what failed, explained by errorMessage.
bool endsPoll(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (const PlanningCenterError &failure) {
        return failure.code() == PlanningCenterError::signedOut;
    } catch (...) {
        return false;
    }
}

// What an optional part of the poll (the items, LIVE) gave: its value, or the failure that leaves
// it out.
template <typename T> struct PollPart {
    std::optional<T> value;
    std::exception_ptr failure;
};

// Awaits an optional part of the poll. A failure that ends the poll is thrown on; any other is
// kept in the part, for the reading to explain.
template <typename T> QCoro::Task<PollPart<T>> optionalPart(QCoro::Task<T> fetching)
{
    PollPart<T> part;
    try {
        part.value = co_await std::move(fetching);
    } catch (...) {
        part.failure = std::current_exception();
    }
    if (part.failure && endsPoll(part.failure))
        std::rethrow_exception(part.failure);
    co_return part;
}

// Planning Center's errors explain themselves; anything else (a body that is no document, a
// session error) gets the one advice that helps.
QString errorMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PlanningCenterError &failure) {
        return failure.errorDescription();
    } catch (...) {
        return u"Reconnect to try again."_s;
    }
}

// LIVE has no current item (written as null) but names the next one: only then does full-length
// mode need the items, for the next item's planned start.
bool namesOnlyANextItem(const PlanningCenterDocument &live)
{
    for (const PlanningCenterResource &resource : live.data) {
        if (resource.type != u"Live")
            continue;
        if (!resource.relationships || resource.relationships->isEmpty())
            return false;
        const auto current = resource.relationships->constFind(u"current_item_time"_s);
        const auto next = resource.relationships->constFind(u"next_item_time"_s);
        return current != resource.relationships->cend() && current->isExplicitNull
            && next != resource.relationships->cend() && next->data;
    }
    return false;
}

} // namespace

void PlanningCenterClient::prependNotice(QList<SharedTimerReading> &readings, const QString &notice)
{
    for (SharedTimerReading &reading : readings) {
        const QString joined = reading.details ? notice + u' ' + *reading.details : notice;
        reading.details = graphemePrefix(joined, SharedTimerReading::detailsLengthLimit);
    }
}

QCoro::Task<QList<SharedTimerReading>> PlanningCenterClient::fetchReadings(
    SharedTimerSource source, CancellationToken token)
{
    if (!source.planningCenter || !isValidSelection(*source.planningCenter))
        throw PlanningCenterError(PlanningCenterError::response);
    const QPointer<PlanningCenterClient> self(this);
    if (!accountOf(self)->credentialOrganizationID())
        co_await fetchOrganization(token);
    if (accountOf(self)->credentialOrganizationID() != source.planningCenter->organizationID)
        throw PlanningCenterError(PlanningCenterError::accountChanged);

    std::optional<PlanningCenterFollowFrame> frame;
    if (source.planningCenter->planMode == PlanningCenterPlanMode::automatic)
        frame = co_await alive(self)->followPlan(source, token);
    const SharedTimerSource counted = frame ? frame->source : source;
    const PlanningCenterSelection selection = *counted.planningCenter;

    PlanningCenterSample times;
    if (frame)
        times = frame->times;
    else
        times = co_await alive(self)->fetchPlanTimes(selection, token);
    if (times.document.hasMore)
        throw PlanningCenterError(PlanningCenterError::response);

    std::optional<PlanningCenterDocument> items;
    std::optional<QString> itemsFailure;
    if (selection.countdownMode != PlanningCenterCountdownMode::fullLength) {
        PollPart<PlanningCenterDocument> part = co_await optionalPart(alive(self)->fetchItems(selection, token));
        items = std::move(part.value);
        if (part.failure)
            itemsFailure = u"Planned item timing could not be loaded. "_s + errorMessage(part.failure);
    }

    std::optional<PlanningCenterSample> live;
    std::optional<QString> liveFailure;
    if (frame) {
        live = frame->live;
        liveFailure = frame->liveFailure;
    } else {
        PollPart<PlanningCenterSample> part = co_await optionalPart(alive(self)->fetchLive(selection, token));
        live = std::move(part.value);
        if (part.failure) {
            live = PlanningCenterSample::substitute(times, alive(self)->m_clock.now());
            liveFailure = u"LIVE timing is unavailable. "_s + errorMessage(part.failure);
        }
    }

    if (!items && selection.countdownMode == PlanningCenterCountdownMode::fullLength
        && namesOnlyANextItem(live->document)) {
        PollPart<PlanningCenterDocument> part = co_await optionalPart(alive(self)->fetchItems(selection, token));
        items = std::move(part.value);
        if (part.failure)
            itemsFailure = u"The next LIVE item's planned start could not be loaded."_s;
    }

    token.throwIfCancelled();
    PlanningCenterClient *client = alive(self);
    QList<SharedTimerReading> readings = computePlanningCenterClock(PlanningCenterClockInputs {
        .source = counted,
        .planTimes = times.document.data,
        .planTimesHasMore = false,
        .live = *live,
        .items = std::move(items),
        .itemsFailure = itemsFailure,
        .liveFailure = liveFailure,
    });
    if (frame && frame->notice)
        prependNotice(readings, *frame->notice);
    client->m_resolvedSelection = selection;
    co_return readings;
}

} // namespace veltrane
