#pragma once

#include "VeltraneMac/MacLocalTimer.h"
#include "model/SharedTimerSource.h"
#include "model/SourceConnection.h"
#include "model/WatchTimerSnapshot.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

namespace veltrane {

class MacLocalTimers;
class TimerStore;
class VeltraneMacModel;

// The rules of the main window that need no widget: what the sidebar and the sheets show and
// what their buttons do to the model. The window binds these to its controls.
namespace home {

// The stage port handed to discovery and to the source forms: the model's port text as a signed
// decimal integer, none when it is empty, not a number or beyond an int. No range check.
std::optional<int> stagePort(const QString &portText);

// True when the store holds a countdown of any source or a built-in countdown exists; saved
// sources without countdowns do not count.
bool hasTimers(const TimerStore &store, const MacLocalTimers &localTimers);

// Sending, or the publisher checking the stage: the controls that change sources wait.
bool stageBusy(const VeltraneMacModel &model);

// The status line of a source without countdowns; no entry in the store reads as connecting.
QString statusLine(std::optional<SourceConnection> connection);

// True when some removed countdown belongs to the source.
bool hasRemovedCountdowns(const TimerStore &store, const QUuid &sourceID);

// The tag of a source's status item in the list.
QString statusItemTag(const QUuid &sourceID);

// The removal waiting for confirmation.
using Removal = std::variant<WatchTimerSnapshot, SharedTimerSource>;

struct RemovalAlert {
    QString title;
    QString message;
    QString destructiveButton;
};

RemovalAlert removalAlert(const Removal &removal, const TimerStore &store, const MacLocalTimers &localTimers);

// Runs a confirmed removal; answers the new management error (none on success). A source's
// removal waits on the keychain; the model must outlive the wait.
QCoro::Task<std::optional<QString>> confirmRemoval(Removal removal, VeltraneMacModel &model);

// The built-in countdown editor's save: `editing` is the edited timer, none to create. A created
// countdown becomes the selected one. False leaves everything unchanged.
bool saveLocalTimer(
    VeltraneMacModel &model, const std::optional<MacLocalTimer> &editing, const QString &name, qint64 seconds);

// The rename sheet's save for a source countdown.
bool renameCountdown(VeltraneMacModel &model, const QString &countdownID, const QString &name);

// The rename sheet's first text: the stored custom name, or empty.
QString storedName(const TimerStore &store, const QString &countdownID);

} // namespace home

} // namespace veltrane
