#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace veltrane::overlayDesignerLabels {

enum class TextStyle {
    callout,
    caption,
};

// The callout and caption sizes of the main window, relative to the application font; secondary
// text in the dimmed colour.
void setTextStyle(QWidget &widget, TextStyle style, bool secondary);

// Plain text only: nothing a label shows is taken as markup.
QLabel *makeLabel(const QString &text, const QString &objectName = {});
// Wrapped secondary text.
QLabel *makeNote(const QString &text, const QString &objectName, TextStyle style);

} // namespace veltrane::overlayDesignerLabels
