#pragma once

#include "model/SharedTimerSource.h"

#include <QDialog>

#include <functional>
#include <optional>

namespace veltrane {

class ResiStudioAccount;
class TimerStore;
class URLOpener;

// The Resi source sheet: a window-modal dialog (open it with open()) in which the user signs in
// to Resi Studio, picks a venue and saves the source. `dismiss` runs after a save that closes
// the sheet and on "Cancel".
//
// For now a stand-in: an empty sheet with its title.
class ResiStudioSetupView final : public QDialog {
    Q_OBJECT

public:
    struct Environment {
        TimerStore &timers;
        ResiStudioAccount &account;
        // The team-setup link.
        URLOpener &links;
        std::function<void()> dismiss;
    };

    ResiStudioSetupView(
        Environment environment, std::optional<SharedTimerSource> editing = std::nullopt, QWidget *parent = nullptr);
    ~ResiStudioSetupView() override;
};

} // namespace veltrane
