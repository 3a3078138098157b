#pragma once

#include "model/SharedTimerSource.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "stage/message/MatchSlideCue.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class StageMessageHTTP;

// What following ProPresenter's slide cues needs of the application model. Main thread only.
class SlideCueModel {
public:
    virtual ~SlideCueModel() = default;

    virtual bool followSlideCues() const = 0;
    virtual bool isSending() const = 0;
    // The ids (UUID text) of the sources chosen for cues; any text.
    virtual QString resiCueSource() const = 0;
    virtual QString planningCenterCueSource() const = 0;
    // The saved sources.
    virtual QList<SharedTimerSource> timerSources() const = 0;
    virtual bool hasCurrentReading(const QString &timerID) const = 0;
    virtual void selectTimer(const QString &timerID) = 0;
    virtual std::optional<QString> slideCueStatus() const = 0;
    // Notifies only when the status differs from the present one.
    virtual void setSlideCueStatus(const std::optional<QString> &status) = 0;
};

// The model while it exists, null once it is gone: the loop holds the model weakly.
using SlideCueModelAccess = std::function<SlideCueModel *()>;

// Applies a cue of the live slide: selects the next-cue countdown of the Resi source (or the LIVE
// item countdown of the Planning Center source) chosen for cues when it has a current reading.
// True when the cue is done with (applied, or dropped for want of a source or of sending); false
// when its countdown is not current yet and it should be tried again at the next poll.
bool applySlideCue(SlideCueModel &model, SlideCue cue);

// Watches ProPresenter's live slide through `client` every 0.5 s of uptime and applies the cue of
// each newly live slide, setting the model's status as it goes. No failure ends it: it returns
// when `token` is cancelled or the model is gone.
QCoro::Task<void> runSlideCueLoop(std::shared_ptr<StageMessageHTTP> client, QString resiTitle,
    QString planningCenterTitle, SlideCueModelAccess model, Clock &clock, CancellationToken token);

} // namespace veltrane
