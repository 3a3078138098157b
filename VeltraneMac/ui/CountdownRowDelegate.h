#pragma once

#include <QStyledItemDelegate>

namespace veltrane {

// Draws the sidebar list's items from `CountdownListModel`'s roles, so a row needs no widget: a
// countdown row as its name over its caption (caption font, secondary colour) with 3 points
// above and below and 3 between, a section header in the header style with its padding. A
// source's header and status item carry widgets of their own; under those it draws only the
// background. The stage mark of column 1 is the model's icon.
class CountdownRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The font of section headers, shared with the source headers' widgets.
    static QFont headerFont();
    // The space around a section header's title: left, top, right, bottom.
    static QMargins headerMargins();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace veltrane
