#pragma once

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>

class QTreeView;

namespace veltrane {

// What a tree view shows, noted before its items change so that it stays in place after: the
// current item where it is in view, else the items in view from the top down. After the change
// the first of them still there is scrolled back to where it showed, so items that come, go or
// change height above it do not move what the user is looking at. An item whose section lost
// every noted item of its own (a source edited anew, its countdowns gone until it reads them
// again) is kept by its section's header instead, so the list does not jump to the next section.
class ScrollAnchor {
public:
    // What `view` shows now; nothing while it is hidden.
    static ScrollAnchor note(QTreeView &view);

    // Scrolls `view` so that the first noted item still there shows where it did, as far as its
    // scroll range lets it; lays the view out first. The scroll position that would keep it in
    // place, past the range's end as it may be.
    int keep(QTreeView &view) const;

private:
    struct Item {
        QPersistentModelIndex index;
        // Its top in the viewport.
        int top = 0;
        // Its parent and the parent's top, out of view as it may be; invalid for a top-level item.
        QPersistentModelIndex parent;
        int parentTop = 0;
    };
    QList<Item> m_items;
};

// Blank room below a tree view's last item, for an anchored item that needs the view scrolled
// past its content's end to stay in place (the content below it shrank while the view showed its
// end). The room is never more than what shows below the last item: it shrinks as content comes
// back below, as the user scrolls up and as the view grows shorter, and goes when none of it is
// needed, so no blank stays that the view could scroll to. The view's own scroll range, set
// whenever it lays itself out, is widened by the room before it bounds the scroll position.
// A child of the view; main thread only.
class ScrollSlack : public QObject {
public:
    explicit ScrollSlack(QTreeView &view);

    // Notes the content's height and the room before the view's items change.
    void note();
    // Scrolls the view to `position`, with room below the last item if the content ends before.
    // The room is at most what it was when noted plus what the content lost since: it keeps
    // the view where it was while content goes, never takes it past its content's end when
    // content only came (a list short enough to show whole stays at its top).
    void reach(int position);

private:
    // The bottom of the last item, from the content's top.
    int contentBottom() const;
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
    int m_notedBottom = 0;
};

} // namespace veltrane
