#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QBoxLayout;
class QComboBox;
class QDialog;
class QPushButton;
class QLabel;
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

// Adds a sheet's "Cancel" (object name "cancelButton", runs `cancel`) and its confirmation
// button (object name "saveButton", returned) below the form.
QPushButton *addSheetButtons(
    QDialog &sheet, QBoxLayout &layout, const QString &confirmText, std::function<void()> cancel);

} // namespace veltrane::formStyle
