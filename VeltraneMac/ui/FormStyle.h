#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <Qt>

#include <functional>
#include <optional>
#include <utility>

class QBoxLayout;
class QComboBox;
class QDialog;
class QPushButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace veltrane::formStyle {

// A line of text from anywhere in plain text (never guessed as rich text), wrapped.
QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent = nullptr);
// A footnote in the secondary style.
QLabel *footnote(const QString &text, const QString &objectName, QWidget *parent = nullptr);
// An error line in orange.
QLabel *errorLabel(const QString &objectName, QWidget *parent = nullptr);
// Shows `text`, or hides the label for none.
void showText(QLabel &label, const std::optional<QString> &text);
// Makes `combo` list `rows` (text, id) unless it does already, and selects the row of `id`
// (the first row when none has it), without emitting the user's change signals.
void setRows(QComboBox &combo, const QList<std::pair<QString, QString>> &rows, const QString &id);

// The scrolling body of a sheet, added to `outer`: the main window shows sheets at a fixed size,
// and a form taller than that scrolls rather than squeezing its rows. Asked for its size, the
// body wants its whole content. Returns the layout the sections go into.
QVBoxLayout *addScrollingBody(QDialog &sheet, QBoxLayout &outer);

// Whether the focus came by the keyboard or the program, not by a click or a window coming to
// the front: what then takes it is scrolled into view. A click scrolls nothing, as the press
// would move what it pressed away from the release.
bool scrollsFocusIntoView(Qt::FocusReason reason);

// Scrolls whatever in `area` takes the focus by the keyboard or the program into view at once,
// within every scroll area it lies in up to `area`, also when the focus came from outside them
// (Qt's own step scrolls only for Tab within an area). Call after the area has its widget; its
// widgets added later are followed.
void keepFocusInView(QScrollArea &area);

// `label` (wrapped text) as a row of a QFormLayout. Once any row's height depends on its width,
// QFormLayout lays out rows that come and go without any height; this row asks for the height
// of its text at the width it was last given instead.
QWidget *wrappedRow(QLabel *label);

// Adds a sheet's "Cancel" (object name "cancelButton", runs `cancel`) and its confirmation
// button (object name "saveButton", returned) below the form. Return never runs "Cancel", even
// when it has the focus: Escape and a click do.
QPushButton *addSheetButtons(
    QDialog &sheet, QBoxLayout &layout, const QString &confirmText, std::function<void()> cancel);

// The text colour of buttons that remove or disconnect something.
QColor destructiveColor();
// The look of a button that removes or disconnects something, the same on every window.
void setDestructive(QPushButton &button);

// Makes Tab visit `widgets` in this order; hidden and disabled ones are passed over.
void setTabOrder(const QList<QWidget *> &widgets);

// Makes `primary` the sheet's default button, the one Return runs, while it is shown and
// enabled; none of `buttons` otherwise.
void setPrimary(const QList<QPushButton *> &buttons, QPushButton *primary);

// When the widget that had the focus before a change (`had`) is now hidden or disabled, the focus
// moves to `next`, the next thing to do, rather than wherever Qt's chain would drop it (often
// "Cancel").
void moveFocusFromGone(QWidget *had, QWidget &next);

} // namespace veltrane::formStyle
