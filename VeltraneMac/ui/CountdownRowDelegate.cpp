/*
 * Paints and measures the items of a `CountdownListModel` view according to their kind. `paint()`
 * leaves column 1 to the base class, renders a source's header or status item from the widget
 * `m_itemLook` returns, and draws the built-in header and the countdown rows itself. `sizeHint()`
 * has to reserve the same margins, fonts and spacing that `paint()` uses, so both take them from
 * the constants and font helpers here. Change one of these and both follow.
 */
#include "VeltraneMac/ui/CountdownRowDelegate.h"

#include "VeltraneMac/ui/CountdownListModel.h"
#include "VeltraneMac/ui/MacLook.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace veltrane {

namespace {
constexpr int rowPadding = 3;
constexpr int lineSpacing = 3;
constexpr int sideMargin = 6;

using ItemKind = CountdownListModel::ItemKind;

// Read from column 0, so an index in either column gives the kind of its whole row.
ItemKind kindOf(const QModelIndex &index)
{
    return index.siblingAtColumn(0).data(CountdownListModel::kindRole).value<ItemKind>();
}

// Only the point size comes from the caption style; family, weight and the rest stay those of the
// view's font.
QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(look::font(look::TextStyle::caption).pointSizeF());
    return font;
}
} // namespace

CountdownRowDelegate::CountdownRowDelegate(ItemLook itemLook, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_itemLook(std::move(itemLook))
{
}

QFont CountdownRowDelegate::headerFont()
{
    QFont font = look::font(look::TextStyle::callout);
    font.setWeight(QFont::DemiBold);
    return font;
}

QMargins CountdownRowDelegate::headerMargins()
{
    return {sideMargin, 10, sideMargin, 4};
}

void CountdownRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() != 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    // Fills `item` with the index's own text and state. `option` keeps what the view passed in and
    // is used for geometry, palette and font below.
    initStyleOption(&item, index);
    const QWidget *const widget = option.widget;
    QStyle *const style = widget ? widget->style() : QApplication::style();
    const ItemKind kind = kindOf(index);
    // A source's header and its status item look like their widgets.
    const bool hasLook = kind == ItemKind::status
        || (kind == ItemKind::header && !index.data(CountdownListModel::sourceIDRole).toUuid().isNull());
    // Both kinds of header and the status items end in this branch, even when the look is null and
    // nothing is drawn, so the code after it runs for countdown rows only.
    if (hasLook || kind == ItemKind::header) {
        if (hasLook) {
            if (QWidget *const look = m_itemLook ? m_itemLook(index, option) : nullptr) {
                // Where the view puts an item's widget; rendering takes the place on the device,
                // which for a window's backing store is not the viewport's own origin.
                updateEditorGeometry(look, option, index);
                // `DrawWindowBackground` is left out, so a look that does not fill its own
                // background lets what the view has already painted show through.
                look->render(painter, painter->deviceTransform().map(look->pos()), QRegion(), QWidget::DrawChildren);
            }
        } else {
            painter->save();
            painter->setFont(headerFont());
            painter->setPen(option.palette.color(QPalette::PlaceholderText));
            const QRect text = option.rect.marginsRemoved(headerMargins());
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                painter->fontMetrics().elidedText(item.text, Qt::ElideRight, text.width()));
            painter->restore();
        }
        return;
    }

    item.text.clear();
    // The style paints just the row's panel, such as the selection; both text lines are then drawn
    // by hand from the index's roles.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    // A 200 by 40 rectangle at the origin leaves an area of 188 by 34 at (6, 3).
    const QRect area = option.rect.adjusted(sideMargin, rowPadding, -sideMargin, -rowPadding);
    painter->save();
    const QFontMetrics nameMetrics(option.font);
    painter->setFont(option.font);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    QRect line(area.left(), area.top(), area.width(), nameMetrics.height());
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, line.width()));

    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    painter->setFont(caption);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    // `bottom()` is the last pixel row inside the rectangle, hence the + 1. With the name at top 3
    // and 16 high, `bottom()` is 18 and the caption starts at 22, which is 3 + 16 + 3.
    line = QRect(area.left(), line.bottom() + 1 + lineSpacing, area.width(), captionMetrics.height());
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        captionMetrics.elidedText(
            index.data(CountdownListModel::captionRole).toString(), Qt::ElideRight, line.width()));
    painter->restore();
}

QSize CountdownRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ItemKind kind = kindOf(index);
    if (kind == ItemKind::row) {
        // Every row of one font has the same height, and the view asks for each of them.
        if (!m_rowHeight || m_rowHeight->first != option.font)
            m_rowHeight.emplace(option.font,
                rowPadding + QFontMetrics(option.font).height() + lineSpacing
                    + QFontMetrics(captionFont(option.font)).height() + rowPadding);
        // With a name 16 high and a caption 13 high this is 3 + 16 + 3 + 13 + 3 = 38.
        const int height = m_rowHeight->second;
        if (index.column() != 0)
            return QStyledItemDelegate::sizeHint(option, index).expandedTo({0, height});
        return {0, height};
    }
    // An invalid size asks for nothing, so column 0 alone decides the height of a header or status
    // item.
    if (index.column() != 0)
        return {};
    QSize size(0, 0);
    // For a header the title's height is a lower bound that the widget's content can only raise; a
    // status item starts from 0.
    if (kind == ItemKind::header) {
        const QMargins margins = headerMargins();
        size.setHeight(QFontMetrics(headerFont()).height() + margins.top() + margins.bottom());
    }
    // An item with controls is as tall as its widget's content at the row's width, whether it has
    // its widget or its look stands in. The view asks without a width: these items span it.
    const auto *const view = qobject_cast<const QAbstractItemView *>(option.widget);
    // The item's real widget is measured first, since `m_itemLook` returns null for an item that
    // has one.
    const QWidget *measured = view ? view->indexWidget(index) : nullptr;
    if (!measured && m_itemLook)
        measured = m_itemLook(index, option);
    if (measured) {
        const int width = option.rect.width() > 0 ? option.rect.width()
            : view                                ? view->viewport()->width()
                                                  : measured->width();
        const int content
            = measured->hasHeightForWidth() ? measured->heightForWidth(width) : measured->sizeHint().height();
        // The content is held within the widget's own limits before it is compared. With no
        // tighter limits, content 24 high under a header of 30 gives 30, while for a status item
        // it gives 24.
        size.setHeight(
            std::max(size.height(), std::clamp(content, measured->minimumHeight(), measured->maximumHeight())));
    }
    return size;
}

} // namespace veltrane
