#include "network/ui/MacTimerBroadcastSheet.h"

namespace veltrane {

MacTimerBroadcastSheet::MacTimerBroadcastSheet(MacTimerBroadcast &, TimerStore &, BuiltInTimerList *, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("sharingSheet"));
    setWindowTitle(QStringLiteral("Share Timers"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 530);
}

} // namespace veltrane
