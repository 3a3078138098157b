#include "VeltraneMac/ui/ScrollAnchor.h"

#include <QScrollBar>
#include <QTreeView>

namespace veltrane {

ScrollAnchor ScrollAnchor::note(QTreeView &view)
{
    ScrollAnchor anchor;
    if (!view.isVisible())
        return anchor;
    const QRect area = view.viewport()->rect();
    const auto add = [&anchor](const QModelIndex &index, const QRect &rect) {
        anchor.m_items.append(index);
        anchor.m_tops.append(rect.top());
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
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (!m_items[i].isValid())
            continue;
        const int moved = view.visualRect(m_items[i]).top() - m_tops[i];
        if (moved != 0)
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + moved);
        return;
    }
}

} // namespace veltrane
