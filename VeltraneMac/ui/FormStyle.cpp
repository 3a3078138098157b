#include "VeltraneMac/ui/FormStyle.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>

#include <optional>

namespace veltrane::formStyle {

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel *footnote(const QString &text, const QString &objectName, QWidget *parent)
{
    QLabel *label = plainLabel(text, objectName, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

QLabel *errorLabel(const QString &objectName, QWidget *parent)
{
    QLabel *label = plainLabel(QString(), objectName, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x22));
    label->setPalette(palette);
    label->hide();
    return label;
}

void showText(QLabel &label, const std::optional<QString> &text)
{
    label.setText(text.value_or(QString()));
    label.setVisible(text.has_value());
}

void setRows(QComboBox &combo, const QList<std::pair<QString, QString>> &rows, const QString &id)
{
    const QSignalBlocker blocker(combo);
    bool same = combo.count() == rows.size();
    for (int row = 0; same && row < rows.size(); ++row)
        same = combo.itemText(row) == rows[row].first && combo.itemData(row).toString() == rows[row].second;
    if (!same) {
        combo.clear();
        for (const auto &[text, rowID] : rows)
            combo.addItem(text, rowID);
    }
    const int index = combo.findData(id);
    combo.setCurrentIndex(index < 0 ? 0 : index);
}

QPushButton *addSheetButtons(
    QDialog &sheet, QBoxLayout &layout, const QString &confirmText, std::function<void()> cancel)
{
    auto *buttons = new QDialogButtonBox(&sheet);
    QPushButton *cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(cancelButton, &QPushButton::clicked, &sheet, std::move(cancel));
    QPushButton *confirm = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("saveButton"));
    layout.addWidget(buttons);
    return confirm;
}

} // namespace veltrane::formStyle
