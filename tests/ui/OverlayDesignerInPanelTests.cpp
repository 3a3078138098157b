// The overlay designer inside the stage output panel, on the real application model: the network
// toggle follows the model's sending and the publisher's checking, an edit is stored under the
// style's key, and the preview comes and goes with the overlay server's readiness.
#include "tests/ui/PaneFixture.h"

#include "platform/Json.h"
#include "stage/ui/MacStageOverlayDesigner.h"

#include <QCheckBox>
#include <QPointer>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Names = MacStageOverlayDesigner::Names;

class OverlayDesignerInPanel : public PaneFixture {
protected:
    MacStageOverlayDesigner &designer() const
    {
        return find<MacStageOverlayDesigner>(detailPaneNames::overlayDesigner);
    }
    QCheckBox &networkAccess() const { return find<QCheckBox>(Names::networkAccess); }
};

TEST_F(OverlayDesignerInPanel, NetworkToggleIsLockedWhileHTMLIsSent)
{
    VeltraneMacModel &m = launchWithHall(MacStageOutput::html);
    EXPECT_TRUE(networkAccess().isEnabled());
    networkAccess().click();
    EXPECT_TRUE(m.overlayNetworkAccess());

    sendHTML();
    EXPECT_FALSE(networkAccess().isEnabled());
    runCoroutine(m.stopSending());
    EXPECT_TRUE(networkAccess().isEnabled());
}

TEST_F(OverlayDesignerInPanel, NetworkToggleIsLockedWhileTheStageMessageChecks)
{
    // The designer is built once the HTML overlay is chosen; it stays, hidden, after switching back.
    launchWithHall(MacStageOutput::html).setStageOutputMode(MacStageOutput::stageMessage);
    drainEvents();
    startChecking();
    EXPECT_FALSE(networkAccess().isEnabled());
}

TEST_F(OverlayDesignerInPanel, AnEditIsStoredAndThePreviewFollowsTheServer)
{
    VeltraneMacModel &m = launchWithHall(MacStageOutput::html);
    find<QCheckBox>(Names::showTitle).click();
    EXPECT_FALSE(m.stageOverlayStyle().showTitle);
    const std::optional<QByteArray> stored = defaults.data(VeltraneMacModel::Keys::overlayStyle);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(StageOverlayStyle::fromJSON(json::parse(*stored)).showTitle);

    EXPECT_EQ(designer().preview(), nullptr);
    stageOverlay().setReady(true);
    QPointer<QWidget> preview = designer().preview();
    EXPECT_NE(preview, nullptr);
    stageOverlay().setReady(false);
    EXPECT_TRUE(preview.isNull());
}

// Built only when the HTML overlay is first chosen, the designer shows what the model holds by then.
TEST_F(OverlayDesignerInPanel, ChosenLaterShowsTheModelsCurrentValues)
{
    VeltraneMacModel &m = launchWithHall(MacStageOutput::stageMessage);
    StageOverlayStyle style = m.stageOverlayStyle();
    style.showTitle = !style.showTitle;
    m.setStageOverlayStyle(style);
    m.setOverlayNetworkAccess(!m.overlayNetworkAccess());
    drainEvents();

    m.setStageOutputMode(MacStageOutput::html);
    drainEvents();
    EXPECT_TRUE(designer().isVisibleTo(&window()));
    EXPECT_EQ(find<QCheckBox>(Names::showTitle).isChecked(), style.showTitle);
    EXPECT_EQ(networkAccess().isChecked(), m.overlayNetworkAccess());
}

// Tab goes from the output picker through the designer to the rest of the panel, however the
// designer came to be built.
class OverlayDesignerTabOrder : public OverlayDesignerInPanel, public ::testing::WithParamInterface<bool> {
protected:
    // The panel's Tab stops in the window's order, each named by the part it is in; runs folded.
    QStringList panelStops() const
    {
        const QWidget &panel = find(detailPaneNames::outputPanel);
        const QWidget &picker = find(detailPaneNames::outputPicker);
        QStringList parts;
        for (QWidget *next = window().nextInFocusChain(); next != &window(); next = next->nextInFocusChain()) {
            if (!panel.isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus))
                continue;
            const QString part = picker.isAncestorOf(next) ? u"picker"_s
                : designer().isAncestorOf(next)            ? u"designer"_s
                                                           : u"rest"_s;
            if (parts.isEmpty() || parts.last() != part)
                parts.append(part);
        }
        return parts;
    }
};

TEST_P(OverlayDesignerTabOrder, DesignerFollowsThePicker)
{
    const bool chosenLater = GetParam();
    VeltraneMacModel &m = launchWithHall(chosenLater ? MacStageOutput::stageMessage : MacStageOutput::html);
    m.setStageOutputMode(MacStageOutput::html);
    drainEvents();
    EXPECT_EQ(panelStops(), QStringList({u"picker"_s, u"designer"_s, u"rest"_s}));
}

INSTANTIATE_TEST_SUITE_P(Built, OverlayDesignerTabOrder, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? std::string("WhenChosenLater") : std::string("AtLaunch"); });

} // namespace
