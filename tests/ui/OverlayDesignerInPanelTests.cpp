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
    launchWithHall(MacStageOutput::stageMessage);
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

} // namespace
