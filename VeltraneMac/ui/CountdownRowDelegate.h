#pragma once

#include <QFont>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <utility>

namespace veltrane {

// Draws the sidebar list's items from `CountdownListModel`'s roles, so a row needs no widget: a
// countdown row as its name over its caption (caption font, secondary colour) with 3 points
// above and below and 3 between, a section header in the header style with its padding. A
// source's header and status item are drawn by their look, a widget like the item's own set up
// for it and rendered where the item's widget would sit; an item that has its widget is left to
// it. Either is as tall as the widget's content at the row's width (the list's, as these items
// span it). The stage mark of column 1 is the model's icon. The list stretches column 0 across
// its width, so its items are measured for their height only: measuring their text's width would
// shape every title and name for a figure the view never reads.
class CountdownRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The look of a source's header or status item, set up for the item and the option's palette,
    // font and state; null when the item has its own widget.
    using ItemLook = std::function<QWidget *(const QModelIndex &index, const QStyleOptionViewItem &option)>;

    explicit CountdownRowDelegate(ItemLook itemLook, QObject *parent = nullptr);

    // The font of section headers, shared with the source headers' widgets.
    static QFont headerFont();
    // The space around a section header's title: left, top, right, bottom.
    static QMargins headerMargins();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ItemLook m_itemLook;
    // The height of a countdown row, for the font it was measured with.
    mutable std::optional<std::pair<QFont, int>> m_rowHeight;
};

} // namespace veltrane
