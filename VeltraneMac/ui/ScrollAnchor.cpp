/*
 * Keeps what a tree view shows in place while its items change. ScrollAnchor records where items
 * sit in the viewport before the change and turns that into a scroll position after it;
 * ScrollSlack widens the scroll range when that position lies past the content's end. The order is
 * both note() calls, closeUp() if a section goes, the change, then keep() and reach() with its
 * result. Item positions are added to scroll bar values, so the view must scroll by pixels, not by
 * items.
 */
#include "VeltraneMac/ui/ScrollAnchor.h"

#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <utility>

namespace veltrane {

ScrollAnchor ScrollAnchor::note(QTreeView &view)
{
    ScrollAnchor anchor;
    if (!view.isVisible())
        return anchor;
    const QRect area = view.viewport()->rect();
    const auto add = [&](const QModelIndex &index, const QRect &rect) {
        const QModelIndex parent = index.parent();
        const QRect parentRect = parent.isValid() ? view.visualRect(parent) : QRect();
        anchor.m_items.append({index, rect.top(), parent, parentRect.top(), parentRect.intersects(area)});
    };
    const QModelIndex current = view.currentIndex().siblingAtColumn(0);
    // Added first, so keep() tries the current item before the others. The loop below may add it a
    // second time, which changes nothing: keep() returns at the first item still there.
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

std::optional<int> ScrollAnchor::keep(QTreeView &view) const
{
    QScrollBar &scrollBar = *view.verticalScrollBar();
    const auto stays = [&](const QPersistentModelIndex &index, int top) {
        // An item noted at 20 and now at 50, with the bar at 100, gives 130. If the range ends at
        // 120 the bar stops there, but 130 is still returned, for reach() to make room.
        const int wanted = scrollBar.value() + view.visualRect(index).top() - top;
        scrollBar.setValue(wanted);
        return wanted;
    };
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const Item &item = m_items[i];
        if (item.index.isValid())
            return stays(item.index, item.top);
        if (!item.parent.isValid() || !item.parentShowed)
            continue;
        // A later item of the same section still there keeps the section's rest in place.
        const bool sectionKept = std::any_of(m_items.cbegin() + i + 1, m_items.cend(),
            [&item](const Item &later) { return later.index.isValid() && later.parent == item.parent; });
        if (!sectionKept)
            return stays(item.parent, item.parentTop);
    }
    return std::nullopt;
}

ScrollSlack::ScrollSlack(QTreeView &view)
    : QObject(&view)
    , m_view(view)
{
    QScrollBar *const scrollBar = view.verticalScrollBar();
    // Emitted before the scroll bar bounds its position by the new range.
    connect(scrollBar, &QScrollBar::rangeChanged, this, [this] {
        // fit() changes the bar itself; the flag keeps the signals that causes from calling it
        // again.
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
    // A copy, since a layout before reach() may shrink m_room through fit().
    m_notedRoom = m_room;
    m_closing = false;
    m_notedSections.clear();
    const QAbstractItemModel *const items = m_view.model();
    if (!items || !m_view.isVisible())
        return;
    const QRect area = m_view.viewport()->rect();
    QModelIndex header = m_view.indexAt(QPoint(0, 0));
    while (header.parent().isValid())
        header = header.parent();
    for (; header.isValid(); header = header.siblingAtRow(header.row() + 1)) {
        const QRect rect = m_view.visualRect(header);
        if (rect.top() > area.bottom())
            break;
        if (rect.intersects(area))
            m_notedSections.append({header, sectionHeight(header)});
    }
}

void ScrollSlack::closeUp()
{
    m_closing = true;
}

void ScrollSlack::reach(std::optional<int> position)
{
    const int target = position.value_or(m_view.verticalScrollBar()->value());
    // Say a noted section loses 80 and the content's end falls from 500 to 420: with target 500
    // and no room noted, the room becomes 80. After closeUp() it is 0, and the flag is used up.
    const int allowed = std::exchange(m_closing, false) ? 0 : m_notedRoom + lostInNotedSections();
    const int room = std::clamp(target - contentEnd(), 0, allowed);
    // Without room before or after, the view's own range holds.
    if (room == 0 && m_room == 0)
        return;
    m_room = room;
    fit(target);
}

int ScrollSlack::bottomOf(const QModelIndex &index) const
{
    const QAbstractItemModel *const items = m_view.model();
    QModelIndex last = index;
    while (last.isValid() && m_view.isExpanded(last) && items->rowCount(last) > 0)
        last = items->index(items->rowCount(last) - 1, 0, last);
    if (!last.isValid())
        return 0;
    // Its top counts from the scroll position.
    const QRect rect = m_view.visualRect(last);
    // QRect::bottom() would be one pixel short. Top 10, height 20 and the bar at 100 give 130.
    return rect.top() + rect.height() + m_view.verticalScrollBar()->value();
}

int ScrollSlack::sectionHeight(const QModelIndex &header) const
{
    return bottomOf(header) - (m_view.visualRect(header).top() + m_view.verticalScrollBar()->value());
}

int ScrollSlack::lostInNotedSections() const
{
    int lost = 0;
    // Growth in one section does not cancel loss in another: 30 lost and 50 gained give 30.
    for (const Section &section : m_notedSections)
        if (section.header.isValid())
            lost += std::max(0, section.height - sectionHeight(section.header));
    return lost;
}

int ScrollSlack::contentEnd() const
{
    const QAbstractItemModel *const items = m_view.model();
    const int bottom = items ? bottomOf(items->index(items->rowCount() - 1, 0)) : 0;
    return std::max(0, bottom - m_view.viewport()->height());
}

void ScrollSlack::fit(int position)
{
    QScrollBar &scrollBar = *m_view.verticalScrollBar();
    m_fitting = true;
    const int end = contentEnd();
    // The room can only shrink here. Position 480, end 420 and room 80 leave 60, so the maximum
    // becomes 480. It is set before the value, which the bar would otherwise cut to the old range.
    m_room = std::clamp(position - end, 0, m_room);
    scrollBar.setMaximum(end + m_room);
    scrollBar.setValue(position);
    m_fitting = false;
}

} // namespace veltrane
