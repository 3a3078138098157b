#pragma once

#include <QList>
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

    // Scrolls `view` so that the first noted item still there shows where it did; lays the
    // view out first.
    void keep(QTreeView &view) const;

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

} // namespace veltrane
