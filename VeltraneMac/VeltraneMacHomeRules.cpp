/*
 * Turns the state of the model, the store and the built-in timers into what the main window shows,
 * and passes the window's edits and removals on to them. The functions keep no state of their own.
 * Those that change something rely on the model's guards for a countdown on stage, and report a
 * refusal as false or as an error text.
 */
#include "VeltraneMac/VeltraneMacHomeRules.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "model/TimerStore.h"
#include "platform/UUIDText.h"

#include <limits>

namespace veltrane::home {

std::optional<int> stagePort(const QString &portText)
{
    const std::optional<qint64> number = VeltraneMacModel::portNumber(portText);
    // The number arrives with 64 bits, so it is bounded before the cast: 2147483647 passes,
    // 2147483648 gives none instead of turning into another port.
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

bool hasTimers(const TimerStore &store, const MacLocalTimers &localTimers)
{
    return !localTimers.timers().isEmpty() || store.hasSnapshots();
}

bool stageBusy(const VeltraneMacModel &model)
{
    return model.isSending() || model.output().state() == StageMessagePublisher::State::checking;
}

QString statusLine(std::optional<SourceConnection> connection)
{
    switch (connection.value_or(SourceConnection::connecting)) {
    case SourceConnection::connecting:
        return QStringLiteral("Connecting");
    case SourceConnection::live:
        return QStringLiteral("Connected");
    case SourceConnection::suspended:
        return QStringLiteral("Updates paused");
    case SourceConnection::stale:
        return QStringLiteral("Disconnected");
    }
    return QStringLiteral("Connecting");
}

bool hasRemovedCountdowns(const TimerStore &store, const QUuid &sourceID)
{
    // A source's countdown ids start with its UUID text and a colon. The match is case-sensitive,
    // so the prefix has to come from uuidText.
    const QString prefix = uuidText(sourceID) + u':';
    for (const QString &id : store.saved().removedCountdowns)
        if (id.startsWith(prefix))
            return true;
    return false;
}

QString statusItemTag(const QUuid &sourceID)
{
    return QStringLiteral("source:") + uuidText(sourceID);
}

RemovalAlert removalAlert(const Removal &removal, const TimerStore &store, const MacLocalTimers &localTimers)
{
    if (const auto *source = std::get_if<SharedTimerSource>(&removal))
        return {QStringLiteral("Remove %1?").arg(store.sourceTitle(*source)),
            QStringLiteral("This removes the saved connection and its timers from this computer."),
            QStringLiteral("Remove Source")};
    const auto &snapshot = std::get<WatchTimerSnapshot>(removal);
    // Which text applies depends on who holds the id: a built-in timer is gone for good, a
    // source's countdown can be restored.
    const QString message = localTimers.timer(snapshot.id)
        ? QStringLiteral("This deletes the timer from this computer and stops sharing it.")
        : QStringLiteral("You can restore it from the source’s options menu.");
    return {QStringLiteral("Remove %1?").arg(snapshot.name), message, QStringLiteral("Remove Timer")};
}

QCoro::Task<std::optional<QString>> confirmRemoval(Removal removal, VeltraneMacModel &model)
{
    // `source` points into this coroutine's own copy of `removal`, so it stays valid across the
    // wait.
    if (const auto *source = std::get_if<SharedTimerSource>(&removal)) {
        if (co_await model.removeSource(source->id))
            co_return std::nullopt;
        co_return QStringLiteral("Could not remove this source.");
    }
    if (model.removeCountdown(std::get<WatchTimerSnapshot>(removal).id))
        co_return std::nullopt;
    co_return QStringLiteral("Could not remove this timer.");
}

bool saveLocalTimer(
    VeltraneMacModel &model, const std::optional<MacLocalTimer> &editing, const QString &name, qint64 seconds)
{
    // Only an edit needs the guard, since a timer not yet created cannot be on stage.
    if (editing && !model.canChangeTimer(MacLocalTimers::countdownID(*editing)))
        return false;
    const std::optional<QString> id
        = model.localTimers().save(editing ? std::optional<QUuid>(editing->id) : std::nullopt, name, seconds);
    if (!id)
        return false;
    // The model may refuse the selection, for instance during a stage check; the timer is saved
    // all the same and the answer stays true.
    if (!editing)
        model.selectTimer(*id);
    return true;
}

bool renameCountdown(VeltraneMacModel &model, const QString &countdownID, const QString &name)
{
    return model.canChangeTimer(countdownID) && model.store().renameTimer(countdownID, name);
}

QString storedName(const TimerStore &store, const QString &countdownID)
{
    return store.saved().names.value(countdownID);
}

} // namespace veltrane::home
