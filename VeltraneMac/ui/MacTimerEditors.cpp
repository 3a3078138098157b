/*
 * Builds two modal sheets, one for a countdown's name and length and one for its name alone, from
 * shared helpers that add labels, fields, a hidden failure line and the button row. Each
 * constructor fills its sheet and connects the default button to runSave, which passes the typed
 * text to the caller's `save` and, by the answer, closes the sheet or shows the failure line. The
 * sheet with a length also rechecks its texts after each edit; the same static checks decide
 * whether its button is enabled and whether runSave goes on.
 */
#include "VeltraneMac/ui/MacTimerEditors.h"

#include "VeltraneMac/ui/DetailPaneNames.h"
#include "VeltraneMac/ui/MacLook.h"
#include "platform/Text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace veltrane {

namespace names = detailPaneNames;

namespace {
QLabel *addLabel(QBoxLayout &layout, const QString &objectName, const QString &text)
{
    auto *const label = new QLabel(text);
    label->setObjectName(objectName);
    // Plain text keeps QLabel from guessing that a text with tags is rich text; wrapping lets a
    // long line grow downwards in a sheet of fixed width.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout.addWidget(label);
    return label;
}

QLineEdit *addField(QBoxLayout &layout, const QString &objectName, const QString &placeholder, const QString &text)
{
    auto *const field = new QLineEdit(text);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    layout.addWidget(field);
    return field;
}

// A field under its visible name, which stays when the field is filled; the name is also the
// field's label for screen readers and its placeholder.
QLineEdit *addLabelledField(
    QBoxLayout &layout, const QString &objectName, const QString &labelName, const QString &name, const QString &text)
{
    // Neither this column nor the row it goes into is installed on a widget yet: the label and
    // field get their parent when the constructor adds the row to the sheet's layout.
    auto *const column = new QVBoxLayout();
    column->setSpacing(4);
    QLabel *const label = addLabel(*column, labelName, name);
    look::setTextStyle(*label, look::TextStyle::callout, true);
    QLineEdit *const field = addField(*column, objectName, name, text);
    label->setBuddy(field);
    field->setAccessibleName(name);
    layout.addLayout(column);
    return field;
}

QLabel *addFailure(QBoxLayout &layout, const QString &text)
{
    QLabel *const failure = addLabel(layout, names::editorFailure, text);
    look::setOrange(*failure);
    // Hidden explicitly, so that showing the sheet does not show this line with it; runSave shows
    // it after a refusal.
    failure->hide();
    return failure;
}

// The row of Cancel (Escape, as every dialog) and the default button (Return).
QPushButton *addButtons(QDialog &dialog, QBoxLayout &layout, const QString &saveText)
{
    auto *const row = new QHBoxLayout();
    row->addStretch();
    auto *const cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(names::editorCancel);
    // Push buttons in a dialog are auto-default, so without this Cancel would take over Return
    // while it has the focus.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    row->addWidget(cancel);
    // Returned unconnected: the constructors join it to runSave rather than to accept(), since a
    // refused save must leave the sheet open.
    auto *const save = new QPushButton(saveText);
    save->setObjectName(names::editorSave);
    save->setDefault(true);
    row->addWidget(save);
    layout.addLayout(row);
    return save;
}

QVBoxLayout *sheetLayout(QDialog &dialog, int spacing, int padding, int width)
{
    dialog.setModal(true);
    dialog.setFixedWidth(width);
    auto *const layout = new QVBoxLayout(&dialog);
    layout->setSpacing(spacing);
    layout->setContentsMargins(padding, padding, padding, padding);
    return layout;
}
} // namespace

MacLocalTimerEditor::MacLocalTimerEditor(
    bool editing, const QString &name, const QString &minutes, const QString &seconds, Save save, QWidget *parent)
    : QDialog(parent)
    , m_save(std::move(save))
{
    setObjectName(names::localTimerEditor);
    const QString title = editing ? QStringLiteral("Edit Timer") : QStringLiteral("Create Timer");
    setWindowTitle(title);
    QVBoxLayout *const layout = sheetLayout(*this, 16, 24, 360);
    look::setTextStyle(*addLabel(*layout, names::editorTitle, title), look::TextStyle::headline);
    m_name = addField(*layout, names::editorName, QStringLiteral("Timer name"), name);
    auto *const durationRow = new QHBoxLayout();
    m_minutes = addLabelledField(
        *durationRow, names::editorMinutes, names::editorMinutesLabel, QStringLiteral("Minutes"), minutes);
    m_seconds = addLabelledField(
        *durationRow, names::editorSeconds, names::editorSecondsLabel, QStringLiteral("Seconds"), seconds);
    layout->addLayout(durationRow);
    m_failure = addFailure(*layout, QStringLiteral("Could not save this timer."));
    m_saveButton = addButtons(*this, *layout, editing ? QStringLiteral("Save") : QStringLiteral("Create"));
    connect(m_saveButton, &QPushButton::clicked, this, &MacLocalTimerEditor::runSave);
    // Connected once the fields and the button exist, because updateButton reads them all. The
    // starting texts were set before these connections, so the call below gives the button its
    // first state.
    for (QLineEdit *field : {m_name, m_minutes, m_seconds})
        connect(field, &QLineEdit::textChanged, this, &MacLocalTimerEditor::updateButton);
    updateButton();
}

// Each part is held to its own range before the sum, which keeps the multiplication far from
// overflow. Minutes 5 and seconds 30 give 5 * 60 + 30 = 330.
std::optional<qint64> MacLocalTimerEditor::totalSeconds(const QString &minutes, const QString &seconds)
{
    const std::optional<qint64> wholeMinutes = parseDecimalInteger(minutes);
    const std::optional<qint64> wholeSeconds = parseDecimalInteger(seconds);
    if (!wholeMinutes || !wholeSeconds)
        return std::nullopt;
    if (*wholeMinutes < 0 || *wholeMinutes > minutesMaximum || *wholeSeconds < 0 || *wholeSeconds > secondsMaximum)
        return std::nullopt;
    const qint64 total = *wholeMinutes * 60 + *wholeSeconds;
    // Both parts can pass and the total still fail: 0 and 0 give 0, and 1440 and 1 give 86,401,
    // one above the maximum. 1440 and 0 give exactly 86,400 and pass.
    if (total < 1 || total > totalMaximum)
        return std::nullopt;
    return total;
}

bool MacLocalTimerEditor::canSave(const QString &name, const QString &minutes, const QString &seconds)
{
    // Trimming serves only to refuse a blank name; the length limit applies to the text as typed,
    // with any spaces around it, which is also what runSave hands over.
    return !trimmedWhitespaceAndNewlines(name).isEmpty() && graphemeCount(name) <= nameLengthLimit
        && totalSeconds(minutes, seconds).has_value();
}

void MacLocalTimerEditor::updateButton()
{
    m_saveButton->setEnabled(canSave(m_name->text(), m_minutes->text(), m_seconds->text()));
}

void MacLocalTimerEditor::runSave()
{
    // Checks again rather than relying on the disabled button; texts that do not pass end the call
    // with nothing shown.
    const std::optional<qint64> total = totalSeconds(m_minutes->text(), m_seconds->text());
    if (!total || !canSave(m_name->text(), m_minutes->text(), m_seconds->text()))
        return;
    // `save` must hold a function, as calling an empty std::function throws. A refusal leaves the
    // typed texts in place for another try.
    if (m_save(m_name->text(), *total)) {
        accept();
        return;
    }
    // Not cleared again, so saveFailed() still answers true after a later try succeeds.
    m_saveFailed = true;
    m_failure->show();
}

MacCountdownEditor::MacCountdownEditor(const QString &name, Save save, QWidget *parent)
    : QDialog(parent)
    , m_save(std::move(save))
{
    setObjectName(names::countdownEditor);
    const QString title = QStringLiteral("Edit Timer");
    setWindowTitle(title);
    QVBoxLayout *const layout = sheetLayout(*this, 12, 20, 420);
    look::setTextStyle(*addLabel(*layout, names::editorTitle, title), look::TextStyle::headline);
    m_name = addField(*layout, names::editorName, QStringLiteral("Timer name"), name);
    look::setTextStyle(
        *addLabel(*layout, QString(), QStringLiteral("Leave blank to use the timer\u2019s original name.")),
        look::TextStyle::callout, true);
    m_failure = addFailure(*layout, QStringLiteral("Could not save the timer name."));
    // The button is not kept in a member because nothing here disables it: a blank name is a valid
    // answer and goes to `save` like any other.
    connect(
        addButtons(*this, *layout, QStringLiteral("Save")), &QPushButton::clicked, this, &MacCountdownEditor::runSave);
}

void MacCountdownEditor::runSave()
{
    if (m_save(m_name->text())) {
        accept();
        return;
    }
    m_saveFailed = true;
    m_failure->show();
}

} // namespace veltrane
