#include "stage/SlideCueFollowing.h"

#include "platform/UUIDText.h"
#include "stage/message/StageMessageHTTP.h"

#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr Duration pollInterval {0.5};

const QString watchingStatus = u"Watching for slide cues"_s;
const QString noLiveSlideStatus = u"Waiting for a live slide"_s;
const QString readFailedStatus = u"Could not read the live slide"_s;
const QString noCueStatus = u"No timer cue on the live slide"_s;

QString cueLabel(SlideCue cue)
{
    return cue == SlideCue::planningCenter ? u"Planning Center"_s : u"Resi"_s;
}

// The chosen source when its id is a UUID text naming a saved source of the cue's provider.
std::optional<QUuid> cueSource(const SlideCueModel &model, SlideCue cue)
{
    const bool planningCenter = cue == SlideCue::planningCenter;
    const std::optional<QUuid> id = parseUUID(planningCenter ? model.planningCenterCueSource() : model.resiCueSource());
    if (!id)
        return std::nullopt;
    const SharedTimerProvider provider
        = planningCenter ? SharedTimerProvider::planningCenter : SharedTimerProvider::resi;
    for (const SharedTimerSource &source : model.timerSources()) {
        if (source.id == *id && source.provider == provider)
            return id;
    }
    return std::nullopt;
}

} // namespace

bool applySlideCue(SlideCueModel &model, SlideCue cue)
{
    if (!model.followSlideCues() || !model.isSending())
        return true;
    const QString label = cueLabel(cue);
    const std::optional<QUuid> source = cueSource(model, cue);
    if (!source) {
        model.setSlideCueStatus(u"Choose a source for "_s + label + u" before sending."_s);
        return true;
    }
    const QString timerID = uuidText(*source) + (cue == SlideCue::planningCenter ? u":live-item"_s : u":next-cue"_s);
    if (!model.hasCurrentReading(timerID)) {
        model.setSlideCueStatus(u"Cue matched. Waiting for a current "_s + label + u" reading."_s);
        return false;
    }
    model.selectTimer(timerID);
    model.setSlideCueStatus(u"Slide cued "_s + label);
    return true;
}

QCoro::Task<void> runSlideCueLoop(std::shared_ptr<StageMessageHTTP> client, QString resiTitle,
    QString planningCenterTitle, SlideCueModelAccess model, Clock &clock, CancellationToken token)
{
    // A status change notifies observers, which may stop following (cancelling the token) or
    // delete the model: after each one the loop looks again before it goes on.
    const auto setStatus = [&model, &token](const QString &status) {
        if (SlideCueModel *m = model())
            m->setSlideCueStatus(status);
        return !token.isCancelled() && model();
    };
    // The live slide whose presentation has been read, and its cue while not yet applied.
    std::optional<ProPresenterSlidePosition> lastPosition;
    std::optional<SlideCue> pendingCue;
    while (!token.isCancelled() && model()) {
        try {
            const std::optional<ProPresenterSlidePosition> position = co_await client->readSlidePosition(token);
            token.throwIfCancelled();
            if (position && position != lastPosition) {
                const std::optional<SlideCue> cue
                    = co_await client->readActiveSlideCue(*position, resiTitle, planningCenterTitle, token);
                const std::optional<ProPresenterSlidePosition> check = co_await client->readSlidePosition(token);
                token.throwIfCancelled();
                // Only a slide that stayed live while its presentation was read is taken; one that
                // moved is read again at the next poll.
                if (check == position) {
                    lastPosition = position;
                    pendingCue = cue;
                    if (!cue && !setStatus(noCueStatus))
                        co_return;
                }
            }
            if (!position) {
                lastPosition.reset();
                pendingCue.reset();
                if (!setStatus(noLiveSlideStatus))
                    co_return;
            }
            SlideCueModel *m = model();
            if (!m)
                co_return;
            if (m->slideCueStatus() == readFailedStatus && !setStatus(watchingStatus))
                co_return;
            if (position && position == lastPosition && pendingCue) {
                m = model();
                if (!m)
                    co_return;
                if (applySlideCue(*m, *pendingCue))
                    pendingCue.reset();
            }
        } catch (const Cancelled &) {
            co_return;
        } catch (const std::exception &) {
            // Transport, status, size and decoding failures alike: the loop goes on.
            if (token.isCancelled() || !setStatus(readFailedStatus))
                co_return;
        }
        if (token.isCancelled() || !model())
            co_return;
        try {
            co_await clock.sleepUptime(pollInterval, token);
        } catch (const Cancelled &) {
            co_return;
        }
    }
}

} // namespace veltrane
