/*
 * Computes two countdown readings from one poll: the end of the service being followed and the
 * LIVE item within it. The entry function at the end resolves LIVE's item times, picks the service
 * to follow and fills the service reading, then hands the item reading to a helper class that
 * counts either to the next item's start or to the current item's deadline. Both readings start
 * out in an unknown state with an explanation, and get a countdown only once the needed checks
 * pass. Times are compared against the LIVE sample's estimate of the server clock, not the local
 * one.
 */
#include "planningcenter/PlanningCenterServiceClock.h"

#include "planningcenter/PlanningCenterClock.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/LocalTimeText.h"
#include "platform/RawEnum.h"
#include "platform/Text.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

using PlanningCenterClock::Service;

// A LIVE time this far in Planning Center's future still counts as now (the two clocks and the
// sample's latency never agree exactly).
constexpr Duration liveTolerance {2};
// In seconds, and itself still accepted: one full day.
constexpr double itemLengthLimit = 86'400;

[[noreturn]] void fail()
{
    throw PlanningCenterError(PlanningCenterError::response);
}

// How the "LIVE item" countdown counts: the end modes both end the item on time.
struct ItemRule {
    // The raw value becomes part of the reading's targetID, so changing the rule also changes the
    // target.
    bool fullLength;
    QString rawValue() const { return fullLength ? u"fullLength"_s : u"endItemOnTime"_s; }
    QString title() const { return fullLength ? u"Full Item Length"_s : u"End Item on Time"_s; }
};

// The result points into the given list and is valid only as long as that list is alive and
// unchanged. Without an id the first resource of the type wins, and so does the first of several
// duplicates.
const PlanningCenterResource *firstOfType(
    const QList<PlanningCenterResource> &resources, QStringView type, const std::optional<QString> &id = {})
{
    const auto found = std::find_if(resources.cbegin(), resources.cend(),
        [&](const PlanningCenterResource &r) { return r.type == type && (!id || r.id == *id); });
    return found == resources.cend() ? nullptr : &*found;
}

// The item time that the "Live" resource's relation `key` names.
const PlanningCenterResource *liveItemTime(
    const PlanningCenterResource *live, const QString &key, const PlanningCenterDocument &document)
{
    if (!live)
        return nullptr;
    const std::optional<QString> id = live->relatedID(key);
    return id ? firstOfType(document.included, u"ItemTime", id) : nullptr;
}

// A "length_offset" of 0, null or none: LIVE's time for the item was not adjusted by hand.
bool isVerifiedOffset(const PlanningCenterResource &itemTime)
{
    const auto offset = itemTime.attributes.constFind(u"length_offset"_s);
    if (offset == itemTime.attributes.cend() || offset->isNull())
        return true;
    // Text such as "0" is no number and compares unequal, so it counts as an unknown adjustment,
    // like any offset other than zero.
    return offset->number() == 0.0;
}

bool isExcluded(const PlanningCenterResource &itemTime)
{
    // A missing or non-Boolean value counts as not excluded here; only an explicit true excludes.
    return itemTime.attributes.value(u"exclude"_s).boolean() == true;
}

std::optional<double> itemLength(const PlanningCenterResource &item)
{
    const std::optional<double> length = item.numberAttribute(u"length"_s);
    // A length of 0 is valid and puts the deadline at the start; a negative one or one above the
    // limit is treated as not reported.
    if (length && *length >= 0 && *length <= itemLengthLimit)
        return length;
    return std::nullopt;
}

QString itemTitle(const PlanningCenterResource &item, const QString &fallback)
{
    // The cut is made between graphemes, so a long title does not end in half a character.
    return graphemePrefix(item.stringAttribute(u"title"_s).value_or(fallback), SharedTimerReading::titleLengthLimit);
}

void setCountdown(SharedTimerReading &reading, Duration seconds)
{
    reading.seconds = seconds.count();
    // Exactly 0 still counts as running; overtime begins below it, and the negative seconds are
    // kept to show by how much.
    reading.state = seconds.count() < 0 ? SharedTimerState::overtime : SharedTimerState::running;
    reading.extrapolate = true;
}

SharedTimerReading makeReading(const PlanningCenterClockInputs &inputs, const QString &timerID, const QString &title,
    const QString &details, std::optional<QString> targetID)
{
    SharedTimerReading reading;
    reading.sourceID = inputs.source.id;
    reading.timerID = timerID;
    reading.title = title;
    reading.metric = SharedTimerMetric::remaining;
    // Unknown and not extrapolating is the resting state: a path that later gives up only replaces
    // the details and leaves these as they are.
    reading.state = SharedTimerState::unknown;
    reading.sampledAt = inputs.live.sampledAt;
    reading.rate = 1;
    reading.extrapolate = false;
    reading.available = true;
    reading.details = details;
    reading.targetID = std::move(targetID);
    return reading;
}

// Fills the item reading it is given, in one of two ways. It keeps references to the inputs, the
// selection, the service and the reading, so all of these must outlive it. When something is
// missing, a method writes the reason into the details and returns before setCountdown, which
// leaves the reading in its unknown state.
class LiveItemClock {
public:
    LiveItemClock(const PlanningCenterClockInputs &inputs, const PlanningCenterSelection &selection,
        const Service &followed, ItemRule rule, SharedTimerReading &reading)
        : m_inputs(inputs)
        , m_selection(selection)
        , m_followed(followed)
        , m_rule(rule)
        , m_reading(reading)
        , m_now(inputs.live.sourceNow)
    {
    }

    // Counts toward the start of the next item of the followed service.
    void countToNextItem(const PlanningCenterResource &upcoming, const QString &itemID)
    {
        // Set before any check, so the reading names its target even when the countdown is
        // unavailable. The "waiting" part keeps this target apart from the one used once the item
        // is current.
        m_reading.targetID
            = QStringList {m_followed.id, u"waiting"_s, upcoming.id, itemID, m_rule.rawValue()}.join(u':');
        // An item that cannot be found only costs the title, which then stays as makeReading set
        // it.
        if (const PlanningCenterResource *item = findItem(itemID))
            m_reading.title = itemTitle(*item, u"Next LIVE item"_s);
        if (!isVerifiedOffset(upcoming)) {
            m_reading.details
                = u"The next LIVE item has an unverified time adjustment. Its start countdown is unavailable."_s;
            return;
        }
        std::optional<Date> start;
        if (m_inputs.items) {
            try {
                // A planning error is swallowed and leaves start empty, so it costs only this
                // countdown and not the service reading computed before it.
                start = PlanningCenterClock::plannedItemStart(itemID, m_followed, *m_inputs.items);
            } catch (const PlanningCenterError &) {
            }
        }
        if (!start) {
            m_reading.details = m_inputs.itemsFailure.value_or(
                u"The next LIVE item's complete planned start/exclusions are unavailable."_s);
            return;
        }
        // Once the planned start has passed, the value turns negative and the state is overtime,
        // while waitingForStart stays true.
        setCountdown(m_reading, *start - m_now);
        m_reading.waitingForStart = true;
        m_reading.details = u"Waiting for LIVE \u00B7 counts to the selected service's next item at "_s
            + localShortTime(*start) + u". No item has started."_s;
    }

    // Counts toward the deadline of the item LIVE is on.
    void countCurrentItem(const PlanningCenterResource &current)
    {
        const std::optional<QString> itemID = current.relatedID(u"item"_s);
        // The item time's own id is part of the target, so the same item run again under a new
        // item time is a new target. A missing item leaves the last part empty.
        m_reading.targetID
            = QStringList {m_followed.id, m_rule.rawValue(), current.id, itemID.value_or(QString())}.join(u':');
        // An item time without a "plan_time" relation also differs from the followed id and ends
        // here.
        if (current.relatedID(u"plan_time"_s) != m_followed.id) {
            m_reading.details = u"LIVE is on a different service time or has finished. Waiting for the selected "
                                u"service\u2019s current item."_s;
            return;
        }
        if (isExcluded(current)) {
            m_reading.details = u"Planning Center excludes the current item from this service time."_s;
            return;
        }
        const std::optional<QString> plan = current.relatedID(u"plan"_s);
        // An item time that names no plan is accepted; only a different plan is refused.
        if (plan && *plan != m_selection.planID) {
            m_reading.details = u"The reported LIVE item belongs to another plan."_s;
            return;
        }
        // Past the check below itemID is known to be set, because item is null without it. The
        // later dereference relies on that.
        const PlanningCenterResource *item = itemID ? findItem(*itemID) : nullptr;
        const std::optional<Date> start = current.dateAttribute(u"live_start_at"_s);
        if (!item || !start) {
            m_reading.details = u"The current LIVE item has no usable start time or planned item yet."_s;
            return;
        }
        m_reading.title = itemTitle(*item, u"LIVE item"_s);

        std::optional<Date> end;
        // The raw text is tested first, so an end that is present but unreadable is reported
        // instead of passing for an item still running. Null or a missing value means that the
        // item has not ended.
        if (current.stringAttribute(u"live_end_at"_s)) {
            end = current.dateAttribute(u"live_end_at"_s);
            // An end equal to the start is accepted, and so is one up to 2 s ahead of the server
            // clock.
            if (!end || *end < *start || *end - m_now > liveTolerance) {
                m_reading.details = u"The LIVE end time is not a valid recorded timestamp."_s;
                return;
            }
        }
        // A start 1 s ahead goes on to the countdown, while one 3 s ahead is refused.
        if (*start - m_now > liveTolerance) {
            m_reading.details = u"The reported LIVE start is in the future; waiting for a valid timing sample."_s;
            return;
        }
        const std::optional<Date> deadline = itemDeadline(current, *item, *itemID, *start);
        // itemDeadline has already written the reason into the details.
        if (!deadline)
            return;

        // An ended item is measured at its end, so the value no longer changes between polls. With
        // a deadline of 10:05:00 and an end of 10:04:30 it stays at 30 s, whatever the time is
        // now.
        const Duration seconds = *deadline - end.value_or(m_now);
        setCountdown(m_reading, seconds);
        // This must follow setCountdown, which has just marked the reading as running or overtime
        // and as extrapolating. An item that ended late is stopped too, with its negative seconds
        // kept.
        if (end) {
            m_reading.state = SharedTimerState::stopped;
            m_reading.extrapolate = false;
        }
        m_reading.details = m_rule.title() + u" \u00B7 Service "_s + localAbbreviatedDateTime(m_followed.start)
            + u" \u00B7 "_s
            + (m_rule.fullLength ? u"planned item duration from its actual LIVE start"_s
                                 : u"item deadline "_s + localShortTime(*deadline))
            + u". Estimated between source updates."_s;
    }

private:
    // The item in LIVE's side-loaded resources, else in the items document.
    const PlanningCenterResource *findItem(const QString &itemID) const
    {
        // The side-loaded copy comes with the LIVE answer itself, so it wins over the separately
        // supplied items document when both hold the item.
        if (const PlanningCenterResource *item = firstOfType(m_inputs.live.document.included, u"Item", itemID))
            return item;
        return m_inputs.items ? firstOfType(m_inputs.items->data, u"Item", itemID) : nullptr;
    }

    // The item's deadline under the rule; none (with the reason in the details) when it cannot be
    // known.
    std::optional<Date> itemDeadline(
        const PlanningCenterResource &current, const PlanningCenterResource &item, const QString &itemID, Date start)
    {
        const std::optional<double> length = itemLength(item);
        if (m_rule.fullLength) {
            if (!isVerifiedOffset(current)) {
                m_reading.details = u"Full Item Length \u00B7 this item has an unverified LIVE time adjustment. "
                                    u"Remaining time is unavailable."_s;
                return std::nullopt;
            }
            if (!length) {
                m_reading.details = u"Full Item Length \u00B7 no usable planned item duration is reported."_s;
                return std::nullopt;
            }
            // Started at 10:02:00 with a length of 300 s, the item is due at 10:07:00, whatever
            // the plan's own schedule says.
            return start + Duration(*length);
        }
        if (!isVerifiedOffset(current)) {
            m_reading.details = u"End Item on Time \u00B7 this item has an unverified LIVE time adjustment. "
                                u"Remaining time is unavailable."_s;
            return std::nullopt;
        }
        std::optional<Date> plannedEnd;
        // The length is needed as well as the planned end, since the deadline below is the earlier
        // of two times. Without it the planned end is not even looked up.
        if (length && m_inputs.items) {
            try {
                plannedEnd = PlanningCenterClock::plannedItemEnd(itemID, m_followed, *m_inputs.items);
            } catch (const PlanningCenterError &) {
            }
        }
        if (!plannedEnd) {
            // A known reason for the lack of items takes precedence over the general text.
            m_reading.details = m_inputs.itemsFailure.value_or(u"End Item on Time \u00B7 the complete planned item "
                                                               u"timing/exclusions are unavailable. No finish time "
                                                               u"is assumed."_s);
            return std::nullopt;
        }
        // Started late at 10:02:00 with 300 s and a planned end of 10:05:00, the item is due at
        // 10:05:00, not 10:07:00. Started early at 09:58:00, it is due at 10:03:00, so an early
        // start does not lengthen it.
        return std::min(start + Duration(*length), *plannedEnd);
    }

    const PlanningCenterClockInputs &m_inputs;
    const PlanningCenterSelection &m_selection;
    const Service &m_followed;
    ItemRule m_rule;
    SharedTimerReading &m_reading;
    // Copied once from the LIVE sample, so all checks and countdowns of one reading use the same
    // moment.
    Date m_now;
};

// The service LIVE is running an item of, when that item has started (by Planning Center's
// clock), has not ended, is not excluded and belongs to the selected plan.
std::optional<Service> liveService(const QList<Service> &services, const PlanningCenterResource *current,
    const PlanningCenterSelection &selection, Date now)
{
    if (!current)
        return std::nullopt;
    const std::optional<Date> start = current->dateAttribute(u"live_start_at"_s);
    // Any text in "live_end_at", even an unreadable one, rules the item out as running.
    if (!start || *start - now > liveTolerance || current->stringAttribute(u"live_end_at"_s) || isExcluded(*current))
        return std::nullopt;
    const std::optional<QString> plan = current->relatedID(u"plan"_s);
    if (plan && *plan != selection.planID)
        return std::nullopt;
    // The first matching service in list order is taken. An item that matches none gives no
    // answer, and the caller moves on to its next choice.
    for (const Service &service : services) {
        if (PlanningCenterClock::belongsToService(service, current->relationships))
            return service;
    }
    return std::nullopt;
}

} // namespace

QList<SharedTimerReading> computePlanningCenterClock(const PlanningCenterClockInputs &inputs)
{
    if (!inputs.source.planningCenter || !isValidSelection(*inputs.source.planningCenter))
        fail();
    const PlanningCenterSelection &selection = *inputs.source.planningCenter;
    // A PlanningCenterError raised while reading the services is not caught here and reaches the
    // caller, since without services neither reading can be made.
    const QList<Service> services = PlanningCenterClock::services(inputs.planTimes, inputs.planTimesHasMore);
    const auto selected = std::find_if(services.cbegin(), services.cend(),
        [&selection](const Service &service) { return service.id == selection.planTimeID; });
    const bool fixedService = selection.serviceTimeMode == PlanningCenterServiceTimeMode::fixed;
    // In the other modes selected may be the end iterator, so it is dereferenced only after this
    // check and only for a fixed service.
    if (fixedService && selected == services.cend())
        fail();

    const Date now = inputs.live.sourceNow;
    const PlanningCenterDocument &document = inputs.live.document;
    const PlanningCenterResource *live = firstOfType(document.data, u"Live");
    // Either pointer is null when LIVE names no such item time or does not side-load it, and the
    // code below has to allow for that. They point into the inputs, which stay untouched
    // throughout.
    const PlanningCenterResource *current = liveItemTime(live, u"current_item_time"_s, document);
    const PlanningCenterResource *next = liveItemTime(live, u"next_item_time"_s, document);
    const PlanningCenterResource *upcoming = PlanningCenterClock::upcomingItemTime(live, next, selection);

    // Kept apart from followed, because the item countdown below must know whether the upcoming
    // item belongs to the service being followed.
    std::optional<Service> nextService;
    if (upcoming) {
        for (const Service &service : services) {
            if (PlanningCenterClock::belongsToService(service, upcoming->relationships)) {
                nextService = service;
                break;
            }
        }
    }
    std::optional<Service> followed;
    // A fixed choice is kept whatever LIVE reports. Otherwise the service with a running item
    // comes first, then that of the upcoming item, and last the one chosen by the clock. Each
    // assignment inside the condition is also its test, so a later choice is evaluated only when
    // the earlier ones came out empty.
    if (fixedService)
        followed = *selected;
    else if (!(followed = liveService(services, current, selection, now)) && !(followed = nextService))
        followed = PlanningCenterClock::currentService(services, now);

    const ItemRule rule {selection.countdownMode == PlanningCenterCountdownMode::fullLength};
    SharedTimerReading service = makeReading(
        inputs, u"service-end"_s, u"Current service"_s, u"Waiting for the current service in LIVE."_s, std::nullopt);
    // Without a followed service these defaults are the final answer: the target is "waiting:"
    // plus the rule, and a failure to read LIVE explains itself in the details.
    SharedTimerReading item = makeReading(inputs, u"live-item"_s, u"LIVE item"_s,
        inputs.liveFailure.value_or(u"No current LIVE item is reported."_s),
        (followed ? followed->id : u"waiting"_s) + u':' + rule.rawValue());

    if (followed) {
        service.targetID = followed->id + u":endServiceOnTime"_s;
        service.title = localShortTime(followed->start) + u" service"_s;
        // The title and target are already set, so a service without an end is still named; it
        // just has no countdown.
        if (!followed->end) {
            service.details = u"The current service has no valid planned end time."_s;
        } else {
            setCountdown(service, *followed->end - now);
            service.details = u"Current service \u00B7 "_s + localAbbreviatedDateTime(followed->start)
                + u" \u00B7 planned end "_s + localShortTime(*followed->end)
                + u". Scheduled deadline; not confirmation of playback."_s;
        }

        LiveItemClock clock(inputs, selection, *followed, rule, item);
        const std::optional<QString> nextItemID = upcoming ? upcoming->relatedID(u"item"_s) : std::nullopt;
        // An upcoming item takes precedence over the current one, but only within the followed
        // service. With a fixed 9:00 service and an upcoming item in the 11:00 one, the current
        // item is examined instead, and countCurrentItem says why it does not apply if it belongs
        // elsewhere.
        if (nextItemID && nextService && nextService->id == followed->id)
            clock.countToNextItem(*upcoming, *nextItemID);
        else if (current)
            clock.countCurrentItem(*current);
    }

    QList<SharedTimerReading> readings;
    // The order is fixed, service before item. A reading that fails its own validity check is
    // dropped alone, so the list can hold two, one or none.
    for (SharedTimerReading *reading : {&service, &item}) {
        if (reading->isValid())
            readings.append(std::move(*reading));
    }
    return readings;
}

} // namespace veltrane
