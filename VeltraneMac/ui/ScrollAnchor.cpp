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

int ScrollAnchor::keep(QTreeView &view) const
{
    QScrollBar &scrollBar = *view.verticalScrollBar();
    const auto stays = [&](const QPersistentModelIndex &index, int top) {
        const int wanted = scrollBar.value() + view.visualRect(index).top() - top;
        scrollBar.setValue(wanted);
        return wanted;
    };
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const Item &item = m_items[i];
        if (item.index.isValid())
            return stays(item.index, item.top);
        if (!item.parent.isValid())
            continue;
        // A later item of the same section still there keeps the section's rest in place.
        const bool sectionKept = std::any_of(m_items.cbegin() + i + 1, m_items.cend(),
            [&item](const Item &later) { return later.index.isValid() && later.parent == item.parent; });
        if (!sectionKept)
            return stays(item.parent, item.parentTop);
    }
    return scrollBar.value();
}

ScrollSlack::ScrollSlack(QTreeView &view)
    : QObject(&view)
    , m_view(view)
{
    QScrollBar *const scrollBar = view.verticalScrollBar();
    // Emitted before the scroll bar bounds its position by the new range.
    connect(scrollBar, &QScrollBar::rangeChanged, this, [this] {
        if (m_room > 0 && !m_fitting)
            fit(m_view.verticalScrollBar()->value());
    });
    connect(scrollBar, &QScrollBar::valueChanged, this, [this](int position) {
        if (m_room > 0 && !m_fitting)
            fit(position);
    });
}

void ScrollSlack::note()
{
    m_notedRoom = m_room;
    m_notedBottom = contentBottom();
}

void ScrollSlack::reach(int position)
{
    if (position <= m_view.verticalScrollBar()->value())
        return;
    const int lost = std::max(0, m_notedBottom - contentBottom());
    m_room = std::clamp(position - contentEnd(), 0, m_notedRoom + lost);
    fit(position);
}

int ScrollSlack::contentBottom() const
{
    const QAbstractItemModel *const items = m_view.model();
    QModelIndex last = items ? items->index(items->rowCount() - 1, 0) : QModelIndex();
    while (last.isValid() && m_view.isExpanded(last) && items->rowCount(last) > 0)
        last = items->index(items->rowCount(last) - 1, 0, last);
    if (!last.isValid())
        return 0;
    // Its top counts from the scroll position.
    const QRect rect = m_view.visualRect(last);
    return rect.top() + rect.height() + m_view.verticalScrollBar()->value();
}

int ScrollSlack::contentEnd() const
{
    return std::max(0, contentBottom() - m_view.viewport()->height());
}

void ScrollSlack::fit(int position)
{
    QScrollBar &scrollBar = *m_view.verticalScrollBar();
    m_fitting = true;
    const int end = contentEnd();
    m_room = std::clamp(position - end, 0, m_room);
    scrollBar.setMaximum(end + m_room);
    scrollBar.setValue(position);
    m_fitting = false;
}

} // namespace veltrane
