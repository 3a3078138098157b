#pragma once

#include "stage/MacStageOverlay.h"
#include "stage/StageOverlayDesignerModel.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace veltrane::testing {

// What the overlay designer sees of the application model, set by the test: the style with a
// count of its assignments (each one is a save), network access, the preview choice, the sending
// and checking states, and an overlay server (real or fake) that the test owns, with a count of
// the preview's state requests. Changes are announced as the model announces them.
class DesignerModelDouble final : public StageOverlayDesignerModel {
public:
    DesignerModelDouble(MacStageOverlay &overlay, Clock &clock)
        : overlay(overlay)
        , clock(clock)
    {
        // The page asks for its preview state: the sample chosen, else an empty clock.
        overlay.setSnapshot([this](bool isPreview) {
            previewStates += isPreview ? 1 : 0;
            return std::pair {StageOverlayClock::makeSampleClock(preview).value_or(StageOverlayClock {}), style};
        });
    }

    const StageOverlayStyle &stageOverlayStyle() const override { return style; }
    void setStageOverlayStyle(const StageOverlayStyle &newStyle, SettingsSave) override
    {
        style = newStyle;
        ++saves;
        announce();
    }
    // When the edits reach the disk is the application model's part (tests/ui).
    void saveEdits() override { }
    bool overlayNetworkAccess() const override { return networkAccess; }
    void setOverlayNetworkAccess(bool allow) override
    {
        networkAccess = allow;
        accessWrites.append(allow);
        announce();
    }
    StageOverlayClock::Preview overlayPreview() const override { return preview; }
    void setOverlayPreview(StageOverlayClock::Preview choice) override
    {
        preview = choice;
        announce();
    }
    bool isSending() const override { return sending; }
    bool isCheckingProPresenter() const override { return checking; }
    MacStageOverlay &stageOverlay() const override { return overlay; }
    Clock &designerClock() const override { return clock; }
    void observeOverlayDesign(QObject &context, std::function<void()> changed) override
    {
        QObject::connect(&overlay, &MacStageOverlay::changed, &context, changed);
        observers.append({&context, std::move(changed)});
    }

    // Tells the observers that the test changed a field directly.
    void announce()
    {
        for (const auto &[context, changed] : std::as_const(observers))
            if (context)
                changed();
    }

    MacStageOverlay &overlay;
    Clock &clock;
    StageOverlayStyle style;
    int saves = 0;
    bool networkAccess = false;
    QList<bool> accessWrites;
    StageOverlayClock::Preview preview = StageOverlayClock::Preview::selected;
    bool sending = false;
    bool checking = false;
    int previewStates = 0;

private:
    QList<std::pair<QPointer<QObject>, std::function<void()>>> observers;
};

} // namespace veltrane::testing
