#include "VeltraneMac/ui/ReorderSteps.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace veltrane {

namespace {
// The keys of the longest run of `current` that already stands in the wanted order.
QSet<QString> keysInOrder(const QStringList &current, const QHash<QString, int> &wantedPosition)
{
    const qsizetype count = current.size();
    QList<int> position(count);
    for (qsizetype i = 0; i < count; ++i)
        position[i] = wantedPosition.value(current[i]);
    // Most calls find every key in order (nothing moved): then all of them stay.
    if (std::is_sorted(position.cbegin(), position.cend()))
        return QSet<QString>(current.cbegin(), current.cend());
    QList<int> length(count, 1);
    QList<qsizetype> previous(count, -1);
    qsizetype best = -1;
    for (qsizetype i = 0; i < count; ++i) {
        for (qsizetype j = 0; j < i; ++j)
            if (position[j] < position[i] && length[j] + 1 > length[i]) {
                length[i] = length[j] + 1;
                previous[i] = j;
            }
        if (best < 0 || length[i] > length[best])
            best = i;
    }
    QSet<QString> keys;
    for (qsizetype i = best; i >= 0; i = previous[i])
        keys.insert(current[i]);
    return keys;
}
} // namespace

void applyReorderStep(QStringList &current, const ReorderStep &step)
{
    switch (step.kind) {
    case ReorderStep::Kind::remove:
        current.removeAt(step.row);
        return;
    case ReorderStep::Kind::insert:
        current.insert(step.row, step.key);
        return;
    case ReorderStep::Kind::move:
        current.move(step.row, step.destination > step.row ? step.destination - 1 : step.destination);
        return;
    }
}

QList<ReorderStep> reorderSteps(QStringList current, const QStringList &wanted)
{
    QList<ReorderStep> steps;
    // The usual call: nothing to do, and no key to look up.
    if (current == wanted)
        return steps;
    QHash<QString, int> wantedPosition;
    for (int i = 0; i < wanted.size(); ++i)
        wantedPosition.insert(wanted[i], i);
    const auto take = [&](ReorderStep step) {
        applyReorderStep(current, step);
        steps.append(std::move(step));
    };
    for (int row = int(current.size()) - 1; row >= 0; --row)
        if (!wantedPosition.contains(current[row]))
            take({ReorderStep::Kind::remove, row, -1, {}});

    // Every other key goes right after the key wanted before it, which is already in place.
    const QSet<QString> staying = keysInOrder(current, wantedPosition);
    for (int i = 0; i < wanted.size(); ++i) {
        if (staying.contains(wanted[i]))
            continue;
        const int place = i == 0 ? 0 : int(current.indexOf(wanted[i - 1])) + 1;
        const int row = int(current.indexOf(wanted[i]));
        if (row < 0)
            take({ReorderStep::Kind::insert, place, -1, wanted[i]});
        else if (place != row && place != row + 1)
            take({ReorderStep::Kind::move, row, place, {}});
    }
    return steps;
}

} // namespace veltrane
