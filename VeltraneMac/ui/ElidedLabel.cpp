/*
 * Keeps the whole name as the label's text and works out the cut line anew from the current width
 * and font each time it is needed. Only the tooltip is stored, so `setName()`, a resize and a font
 * change each refresh it.
 */
#include "VeltraneMac/ui/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace veltrane {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setName(const QString &name)
{
    setAccessibleName(name);
    // The accessible name is set before this return, so it is put right even when the text already
    // matches.
    if (name == text())
        return;
    setText(name);
    updateToolTip();
}

QRect ElidedLabel::textArea() const
{
    return contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, textArea().width(), Qt::TextSingleLine);
}

bool ElidedLabel::isElided() const
{
    return shownText() != text();
}

// As narrow as the ellipsis: the layout, not the name, decides the width.
QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // With an ellipsis 12 wide, no contents margins and a `margin()` of 2, the minimum is 16.
    const int width = fontMetrics().horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right() + 2 * margin();
    return {width, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    // Replaces QLabel's own text drawing, which would paint the uncut name.
    style()->drawItemText(&painter, textArea(),
        int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine, palette(), isEnabled(),
        shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    setToolTip(isElided() ? text() : QString());
}

} // namespace veltrane
