#include "VeltraneMac/ui/ResiStudioSetupView.h"

namespace veltrane {

ResiStudioSetupView::ResiStudioSetupView(Environment, std::optional<SharedTimerSource>, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("resiSetup"));
    setWindowTitle(QStringLiteral("Resi Countdown"));
    setWindowModality(Qt::WindowModal);
}

ResiStudioSetupView::~ResiStudioSetupView() = default;

} // namespace veltrane
