#pragma once

#include <QRect>
#include <QWidget>

namespace veltrane::testing {

// Whether the whole of `widget` can be seen in its window: shown, and neither cut by the window's
// edge nor scrolled out of any area it sits in.
inline bool showsWhole(const QWidget &widget)
{
    if (!widget.isVisible())
        return false;
    QRect part = widget.rect();
    for (const QWidget *inner = &widget; !inner->isWindow(); inner = inner->parentWidget())
        part = part.translated(inner->pos()) & inner->parentWidget()->rect();
    return part.size() == widget.size();
}

} // namespace veltrane::testing
