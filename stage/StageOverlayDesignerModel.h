#pragma once

#include "platform/SettingsStore.h"
#include "stage/StageOverlayClock.h"
#include "stage/StageOverlayStyle.h"

#include <functional>

class QObject;

namespace veltrane {

class Clock;
class MacStageOverlay;

// What the overlay designer reads and writes of the application model. The model implements it;
// the designer's tests give it a double.
class StageOverlayDesignerModel {
public:
    virtual ~StageOverlayDesignerModel() = default;

    // Every assignment is one save: SettingsSave::coalesced for a step of an edit still going on
    // (a slider dragged, CSS typed), which saveEdits() writes once the edit ends.
    virtual const StageOverlayStyle &stageOverlayStyle() const = 0;
    virtual void setStageOverlayStyle(const StageOverlayStyle &style, SettingsSave save) = 0;
    virtual void saveEdits() = 0;
    virtual bool overlayNetworkAccess() const = 0;
    virtual void setOverlayNetworkAccess(bool allow) = 0;
    virtual StageOverlayClock::Preview overlayPreview() const = 0;
    virtual void setOverlayPreview(StageOverlayClock::Preview preview) = 0;
    // A countdown is being sent, in either output mode.
    virtual bool isSending() const = 0;
    // The Stage Message publisher is checking ProPresenter.
    virtual bool isCheckingProPresenter() const = 0;
    virtual MacStageOverlay &stageOverlay() const = 0;
    // The clock the preview's load limit runs on.
    virtual Clock &designerClock() const = 0;
    // Calls `changed` after any change of the above (including the overlay server's), for as
    // long as `context` lives.
    virtual void observeOverlayDesign(QObject &context, std::function<void()> changed) = 0;
};

} // namespace veltrane
