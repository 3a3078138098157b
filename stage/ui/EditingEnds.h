#pragma once

#include <functional>

class QWidget;

namespace veltrane {

// Calls `ended` each time an edit made in `field` may have ended: the field loses the keyboard
// focus, or it is hidden (its window or sheet closes or is minimised, the section holding it
// folds away). For as long as `field` lives; `ended` must cope with nothing having changed, and
// may run while the field's window is taken apart (its focus cleared): it reaches no widget.
void whenEditingEnds(QWidget &field, std::function<void()> ended);

} // namespace veltrane
