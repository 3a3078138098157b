#pragma once

#include <QList>
#include <QPersistentModelIndex>

class QTreeView;

namespace veltrane {

// What a tree view shows, noted before its items change so that it stays in place after: the
// current item where it is in view, else the items in view from the top down. After the change
// the first of them still there is scrolled back to where it showed, so items that come, go or
// change height above it do not move what the user is looking at.
class ScrollAnchor {
public:
    // What `view` shows now; nothing while it is hidden.
    static ScrollAnchor note(QTreeView &view);

    // Scrolls `view` so that the first noted item still there shows where it did; lays the
    // view out first.
    void keep(QTreeView &view) const;

private:
    QList<QPersistentModelIndex> m_items;
    // Each item's top in the viewport.
    QList<int> m_tops;
};

} // namespace veltrane
