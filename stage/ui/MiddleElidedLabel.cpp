/*
 * Keeps the full text apart from the shown one, which each resize cuts anew from it, so widening
 * the label brings letters back.
 */
#include "stage/ui/MiddleElidedLabel.h"

namespace veltrane {

MiddleElidedLabel::MiddleElidedLabel(QString text)
    : m_text(std::move(text))
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setToolTip(m_text);
    setMinimumWidth(80);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(m_text);
}

QSize MiddleElidedLabel::sizeHint() const
{
    // Measured on the full text, as the shown one may already be cut.
    return {fontMetrics().horizontalAdvance(m_text), QLabel::sizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent *event)
{
    setText(fontMetrics().elidedText(m_text, Qt::ElideMiddle, width()));
    QLabel::resizeEvent(event);
}

} // namespace veltrane
