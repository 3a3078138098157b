/*
 * Builds a white-on-red label whose visibility is read from the model once at the start and again
 * at each change signal.
 */
#include "VeltraneMac/ui/SettingsUnsavedNotice.h"

#include "VeltraneMac/VeltraneMacModel.h"

#include <QLabel>

namespace veltrane {

QLabel *makeSettingsUnsavedNotice(VeltraneMacModel &model)
{
    auto *const notice = new QLabel(VeltraneMacModel::settingsUnsavedText);
    notice->setObjectName(QStringLiteral("settings-unsaved"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setContentsMargins(16, 8, 16, 8);
    notice->setAutoFillBackground(true);
    QPalette palette = notice->palette();
    palette.setColor(QPalette::Window, QColor(0x7a, 0x1f, 0x1f));
    palette.setColor(QPalette::WindowText, Qt::white);
    notice->setPalette(palette);
    notice->setVisible(model.settingsUnsaved());
    // With the label as context, the connection ends when the label is deleted, so the lambda
    // cannot touch a dead one.
    QObject::connect(&model, &VeltraneMacModel::settingsUnsavedChanged, notice,
        [&model, notice] { notice->setVisible(model.settingsUnsaved()); });
    return notice;
}

} // namespace veltrane
