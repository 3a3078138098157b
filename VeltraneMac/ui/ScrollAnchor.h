#pragma once

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>

#include <optional>

class QTreeView;

namespace veltrane {

// What a tree view shows, noted before its items change so that it stays in place after: the
// current item where it is in view, else the items in view from the top down. After the change
// the first of them still there is scrolled back to where it showed, so items that come, go or
// change height above it do not move what the user is looking at. An item whose section lost
// every noted item of its own (a source edited anew, its countdowns gone until it reads them
// again) is kept by its section's header instead, so the list does not jump to the next section,
// but only where that header showed: one out of view would hold the view on nothing.
class ScrollAnchor {
public:
    // What `view` shows now; nothing while it is hidden.
    static ScrollAnchor note(QTreeView &view);

    // Scrolls `view` so that the first noted item still there shows where it did, as far as its
    // scroll range lets it; lays the view out first. The scroll position that would keep it in
    // place, past the range's end as it may be; none when nothing noted is still there.
    std::optional<int> keep(QTreeView &view) const;

private:
    struct Item {
        QPersistentModelIndex index;
        // Its top in the viewport.
        int top = 0;
        // Its parent and the parent's top, out of view as it may be; invalid for a top-level item.
        QPersistentModelIndex parent;
        int parentTop = 0;
        // Whether any of the parent showed.
        bool parentShowed = false;
    };
    QList<Item> m_items;
};

// Blank room below a tree view's last item, for an anchored item that needs the view scrolled
// past its content's end to stay in place (a section whose header showed lost content while the
// view showed its end). The room is never more than what shows below the last item: it shrinks as
// content comes back below, as the user scrolls up and as the view grows shorter, and goes when
// none of it is needed, so no blank stays that the view could scroll to. The view's own scroll
// range, set whenever it lays itself out, is widened by the room before it bounds the scroll
// position. A child of the view; main thread only.
class ScrollSlack : public QObject {
public:
    explicit ScrollSlack(QTreeView &view);

    // Notes the room and the sections whose headers show, before the view's items change.
    void note();
    // A section goes in this change: the list closes up, with no room below its end.
    void closeUp();
    // Scrolls the view to `position` (where it is when none), with room below the last item if
    // the content ends before. The room is at most what it was when noted plus what the sections
    // whose headers showed then lost since: it keeps the view where it was while their content
    // goes, never takes it past its content's end when content only came (a list short enough to
    // show whole stays at its top) or went elsewhere.
    void reach(std::optional<int> position);

private:
    struct Section {
        QPersistentModelIndex header;
        // From the header's top to its last item's bottom.
        int height = 0;
    };

    // The bottom of `index`'s last item, or its own, from the content's top.
    int bottomOf(const QModelIndex &index) const;
    int sectionHeight(const QModelIndex &header) const;
    // What the noted sections still there lost since.
    int lostInNotedSections() const;
    // The scroll position that shows the last item's bottom at the view's bottom.
    int contentEnd() const;
    // Bounds the room by what keeps `position` in range, and scrolls there.
    void fit(int position);

    QTreeView &m_view;
    // The room below the last item: what the anchored item needed, less what content that came
    // back below and the user's scrolling up took from it since.
    int m_room = 0;
    bool m_fitting = false;
    // As noted before the items changed.
    int m_notedRoom = 0;
    QList<Section> m_notedSections;
    bool m_closing = false;
};

} // namespace veltrane
