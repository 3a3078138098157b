#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QTreeWidget>

#include "VeltraneMac/MacLocalTimer.h"
#include "model/SharedTimerSource.h"
#include "model/WatchTimerSnapshot.h"

#include <functional>

class QMenu;
class QToolButton;

namespace veltrane {

class Clock;
class VeltraneMacModel;

// The main window's sidebar list: the built-in countdowns, then one section per saved source
// with its header and options, either the source's countdown rows or its status item. It keeps
// no state: it is rebuilt from the model, the store and the built-in countdowns after each of
// their changes, and its selection is always the model's. What opens a sheet or an alert goes
// to the window through the signals. Main thread only; `model` and `clock` must outlive it.
class MacCountdownList : public QTreeWidget {
    Q_OBJECT

public:
    // The tag of a row or status item.
    static constexpr int tagRole = Qt::UserRole;

    MacCountdownList(VeltraneMacModel &model, Clock &clock, QWidget *parent = nullptr);

    // The source menu items: "Edit Source…", "Restore Removed Timers" when some were removed,
    // a divider and "Remove Source…".
    void addSourceItems(QMenu &menu, const SharedTimerSource &source);

    // The context menu of the row tagged `id` ("Edit Timer…", "Remove Timer…"), owned by the
    // list and deleted when it closes; none for a tag without a countdown.
    QMenu *makeRowMenu(const QString &id);

    // Rebuilds the list.
    void refresh();

Q_SIGNALS:
    void editSourceRequested(const veltrane::SharedTimerSource &source);
    void removeSourceRequested(const veltrane::SharedTimerSource &source);
    void editLocalTimerRequested(const veltrane::MacLocalTimer &timer);
    void editCountdownRequested(const veltrane::WatchTimerSnapshot &snapshot);
    void removalRequested(const veltrane::WatchTimerSnapshot &snapshot);

private:
    void addSection(const QString &title, const QList<WatchTimerSnapshot> &rows);
    void addSource(const SharedTimerSource &source, const QList<WatchTimerSnapshot> &rows);
    void addRow(QTreeWidgetItem &section, const WatchTimerSnapshot &snapshot);
    void attachSourceMenu(QToolButton &button, const SharedTimerSource &source);
    void showModelSelection();
    void showRowMenu(const QPoint &position);

    VeltraneMacModel &m_model;
    Clock &m_clock;
    bool m_rebuilding = false;
};

} // namespace veltrane
