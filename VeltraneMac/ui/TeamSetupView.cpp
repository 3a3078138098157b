/*
 * Builds a named widget whose form layout starts out with no rows.
 */
#include "VeltraneMac/ui/TeamSetupView.h"

#include <QFormLayout>

namespace veltrane {

TeamSetupView::TeamSetupView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("teamSetupView"));
    new QFormLayout(this);
}

} // namespace veltrane
