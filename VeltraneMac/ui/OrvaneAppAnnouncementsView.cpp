/*
 * Names the view and gives it a form layout, which the view owns, without rows.
 */
#include "VeltraneMac/ui/OrvaneAppAnnouncementsView.h"

#include <QFormLayout>

namespace veltrane {

OrvaneAppAnnouncementsView::OrvaneAppAnnouncementsView(OrvaneAppAnnouncements &, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("appAnnouncementsView"));
    new QFormLayout(this);
}

} // namespace veltrane
