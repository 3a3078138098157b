/*
 * Builds labels without a parent, for the caller to place. A note is a plain label that then gets
 * wrapping and a smaller, dimmed font.
 */
#include "stage/ui/OverlayDesignerLabels.h"

#include <QApplication>
#include <QLabel>

namespace veltrane::overlayDesignerLabels {

void setTextStyle(QWidget &widget, TextStyle style, bool secondary)
{
    QFont font = QApplication::font();
    // Steps down from the application font: at 13 pt a callout gets 12.5 and a caption 11.5.
    font.setPointSizeF(font.pointSizeF() + (style == TextStyle::callout ? -0.5 : -1.5));
    widget.setFont(font);
    if (secondary)
        widget.setForegroundRole(QPalette::PlaceholderText);
}

QLabel *makeLabel(const QString &text, const QString &objectName)
{
    auto *const label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeNote(const QString &text, const QString &objectName, TextStyle style)
{
    QLabel *const label = makeLabel(text, objectName);
    label->setWordWrap(true);
    setTextStyle(*label, style, true);
    return label;
}

} // namespace veltrane::overlayDesignerLabels
