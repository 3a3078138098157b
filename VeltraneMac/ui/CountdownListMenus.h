#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QObject>

#include "VeltraneMac/MacLocalTimer.h"
#include "model/SharedTimerSource.h"
#include "model/WatchTimerSnapshot.h"

#include <optional>

class QMenu;
class QPoint;
class QToolButton;
class QWidget;

namespace veltrane {

class Clock;
class VeltraneMacModel;

// The menus of the sidebar list: a source's ("Edit Source…", "Restore Removed Timers", "Remove
// Source…") on its options buttons and its header, and a countdown row's. Each is filled as it
// opens, so its items follow the source and the stage state of that moment. What opens a sheet or
// an alert is asked for through the signals. Main thread only; `model` and `clock` must outlive it.
class CountdownListMenus : public QObject {
    Q_OBJECT

public:
    CountdownListMenus(VeltraneMacModel &model, Clock &clock, QObject *parent = nullptr);

    // The source menu items: "Edit Source…", "Restore Removed Timers" when some were removed,
    // a divider and "Remove Source…".
    void addSourceItems(QMenu &menu, const SharedTimerSource &source);

    // Gives `button` the menu of the source `sourceID`, opened on a press.
    void attachSourceMenu(QToolButton &button, const QUuid &sourceID);

    // Opens the menu of the source `sourceID` at `position` of `widget`, owned by it and deleted
    // when it closes; none for a source that is gone.
    void popUpSourceMenu(QWidget &widget, const QPoint &position, const QUuid &sourceID);

    // The context menu of the row tagged `id` ("Edit Timer…", "Remove Timer…"), owned by `parent`
    // and deleted when it closes; none for a tag without a countdown.
    QMenu *makeRowMenu(const QString &id, QWidget *parent);

Q_SIGNALS:
    void editSourceRequested(const veltrane::SharedTimerSource &source);
    void removeSourceRequested(const veltrane::SharedTimerSource &source);
    void editLocalTimerRequested(const veltrane::MacLocalTimer &timer);
    void editCountdownRequested(const veltrane::WatchTimerSnapshot &snapshot);
    void removalRequested(const veltrane::WatchTimerSnapshot &snapshot);

private:
    std::optional<SharedTimerSource> source(const QUuid &sourceID) const;

    VeltraneMacModel &m_model;
    Clock &m_clock;
};

} // namespace veltrane
