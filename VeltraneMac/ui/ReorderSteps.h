#pragma once

#include <QList>
#include <QStringList>

namespace veltrane {

// One step that brings a list of keyed items closer to the wanted list, in the terms of
// QAbstractItemModel: `remove` drops row `row`; `insert` puts the wanted key `key` at `row`;
// `move` takes row `row` to before row `destination` (counted before the row leaves, as
// `beginMoveRows` counts).
struct ReorderStep {
    enum class Kind { remove, insert, move };
    Kind kind;
    int row;
    int destination = -1;
    QString key;

    bool operator==(const ReorderStep &) const = default;
};

// The steps, applied in order, that turn `current` into `wanted` (both lists of distinct keys):
// the keys no longer wanted are removed, the missing ones inserted, and the fewest others moved
// (the longest run already in order stays put).
QList<ReorderStep> reorderSteps(QStringList current, const QStringList &wanted);

// `current` after one step.
void applyReorderStep(QStringList &current, const ReorderStep &step);

} // namespace veltrane
