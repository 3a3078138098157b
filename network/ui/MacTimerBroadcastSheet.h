#pragma once

#include <QDialog>

namespace veltrane {

class BuiltInTimerList;
class MacTimerBroadcast;
class TimerStore;

// The sheet in which the user controls LAN sharing: a window-modal dialog (open it with open())
// that keeps no state of its own; everything it shows and changes lives in the broadcast.
// "Done" closes it and leaves sharing as it is.
//
// For now a stand-in: an empty sheet with its title.
class MacTimerBroadcastSheet final : public QDialog {
    Q_OBJECT

public:
    // `localTimers` may be null. All three must outlive the sheet.
    MacTimerBroadcastSheet(
        MacTimerBroadcast &broadcast, TimerStore &store, BuiltInTimerList *localTimers, QWidget *parent = nullptr);
};

} // namespace veltrane
