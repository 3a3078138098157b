#pragma once

#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QPushButton;
class QToolButton;
class QLabel;
class QWidget;

namespace veltrane::look {

// The symbols the windows show: a theme icon where the desktop has one, else the bundled drawing.
enum class Symbol {
    checkmarkCircleFill,
    circle,
    ellipsisCircle,
    pauseFill,
    playFill,
    arrowCounterclockwise,
    arrowUpLeftAndArrowDownRight,
    dotRadiowavesLeftAndRight,
    plus,
    timer,
    checkmarkShield,
};

// The symbol's own name ("pause.fill"); widgets showing it carry it in their "symbol" property.
QString symbolName(Symbol symbol);
// Made once per symbol and shared: a theme lookup and an SVG parse cost more than a row's paint.
QIcon icon(Symbol symbol);
void setSymbol(QAbstractButton &button, Symbol symbol);
// Shows the symbol as the label's picture, at the size of the label's text.
void setSymbol(QLabel &label, Symbol symbol);

// The text styles of the windows, as point sizes relative to the application font.
enum class TextStyle {
    largeTitle,
    headline,
    body,
    callout,
    caption,
};

// The application font in the style.
QFont font(TextStyle style);
// Sets the widget's font for the style; `secondary` dims its text.
void setTextStyle(QWidget &widget, TextStyle style, bool secondary = false);
// Error lines and failure texts.
void setOrange(QWidget &widget);
// The application's appearance: every role of every colour group, dark.
QPalette darkPalette();
// Puts the dark palette on the whole application, so every window, sheet, alert, menu and scroll
// bar shares it, in a style that draws with the palette, and keeps dialogs the application's own.
void useDarkAppearance();
// The prominent bordered style of a primary action, tinted, with a ring while it has the focus.
void setProminent(QPushButton &button);
// A tool button that opens its menu on a press, drawn without the small arrow of a menu.
void hideMenuArrow(QToolButton &button);

} // namespace veltrane::look
