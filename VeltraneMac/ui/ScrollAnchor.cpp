#include "VeltraneMac/ui/ScrollAnchor.h"

#include <QScrollBar>
#include <QTreeView>

#include <algorithm>

namespace veltrane {

ScrollAnchor ScrollAnchor::note(QTreeView &view)
{
    ScrollAnchor anchor;
    if (!view.isVisible())
        return anchor;
    const QRect area = view.viewport()->rect();
    const auto add = [&](const QModelIndex &index, const QRect &rect) {
        const QModelIndex parent = index.parent();
        anchor.m_items.append({index, rect.top(), parent, parent.isValid() ? view.visualRect(parent).top() : 0});
    };
    const QModelIndex current = view.currentIndex().siblingAtColumn(0);
    if (const QRect rect = current.isValid() ? view.visualRect(current) : QRect(); rect.intersects(area))
        add(current, rect);
    for (QModelIndex index = view.indexAt(QPoint(0, 0)).siblingAtColumn(0); index.isValid();
         index = view.indexBelow(index)) {
        const QRect rect = view.visualRect(index);
        if (!rect.intersects(area))
            break;
        add(index, rect);
    }
    return anchor;
}

void ScrollAnchor::keep(QTreeView &view) const
{
    const auto stays = [&view](const QPersistentModelIndex &index, int top) {
        const int moved = view.visualRect(index).top() - top;
        if (moved != 0)
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + moved);
    };
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const Item &item = m_items[i];
        if (item.index.isValid()) {
            stays(item.index, item.top);
            return;
        }
        if (!item.parent.isValid())
            continue;
        // A later item of the same section still there keeps the section's rest in place.
        const bool sectionKept = std::any_of(m_items.cbegin() + i + 1, m_items.cend(),
            [&item](const Item &later) { return later.index.isValid() && later.parent == item.parent; });
        if (!sectionKept) {
            stays(item.parent, item.parentTop);
            return;
        }
    }
}

} // namespace veltrane
