#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QObject>

#include "model/WatchTimerSnapshot.h"
#include "platform/Date.h"

#include <QList>

namespace veltrane {

// What sharing reads of the application's built-in countdowns: their snapshots and their
// changes. The application's list lives above this layer and implements it. Main thread only.
class BuiltInTimerList : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The built-in countdowns at `now`, in their stored order.
    virtual QList<WatchTimerSnapshot> snapshots(Date now) const = 0;

Q_SIGNALS:
    // After the list changed; observers see the whole new list.
    void timersChanged();
};

} // namespace veltrane
