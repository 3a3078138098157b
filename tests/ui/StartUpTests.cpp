// What the main window leaves until its first frame is drawn: the nearby-source search, the
// detail pane of a window that opens on its empty state and the menu bar's overflow picture.
#include "tests/support/ScriptedDiscovery.h"
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/ui/DetailPaneNames.h"

#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QStyleFactory>
#include <QToolButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The paint events the main window has received so far.
class FrameCounter final : public QObject {
public:
    FrameCounter() { QCoreApplication::instance()->installEventFilter(this); }

    int frames = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == VeltraneMacApp::countdownsWindow)
            ++frames;
        return false;
    }
};

class StartUp : public PaneFixture {
protected:
    FrameCounter counter;
    // The frames drawn when the window's search first started; none while it has not.
    std::optional<int> framesAtSearch;

    void SetUp() override
    {
        makeDiscovery = [this] {
            auto made = std::make_unique<ScriptedDiscovery>(defaults, clock);
            QObject::connect(made.get(), &TimerSourceDiscovery::changed, made.get(), [this, search = made.get()] {
                if (search->starts > 0 && !framesAtSearch)
                    framesAtSearch = counter.frames;
            });
            return made;
        };
    }

    // As main() launches, up to the event loop's first turn.
    void launchWithoutEvents()
    {
        if (!delegate)
            makeDelegate();
        app = std::make_unique<VeltraneMacApp>(
            VeltraneMacApp::Environment {*delegate, announcements, clock, links, signInCallbacks, makeDiscovery, tray});
        app->launch();
    }

    bool hasDetailPane() const { return window().findChild<QWidget *>(detailPaneNames::pane) != nullptr; }
};

TEST_F(StartUp, TheSearchAndTheDetailPaneWaitForTheFirstFrame)
{
    launchWithoutEvents();
    ASSERT_TRUE(window().isVisible());
    EXPECT_FALSE(framesAtSearch) << "no search while the window is being shown";
    EXPECT_FALSE(hasDetailPane()) << "the empty state shows";

    drainEvents();
    ASSERT_TRUE(framesAtSearch) << "searching once the window is drawn";
    EXPECT_GE(*framesAtSearch, 1);
    EXPECT_TRUE(hasDetailPane()) << "ready for the first countdown";
}

TEST_F(StartUp, AWindowWithCountdownsHasItsDetailPaneInItsFirstFrame)
{
    ASSERT_TRUE(makeDelegate().getModel().localTimers().save(std::nullopt, u"Break"_s, 300));
    launchWithoutEvents();
    EXPECT_TRUE(hasDetailPane());
    EXPECT_FALSE(framesAtSearch);
}

TEST_F(StartUp, AWindowClosedBeforeItsFirstFrameSearchesNothing)
{
    launchWithoutEvents();
    window().close();
    drainEvents();
    EXPECT_FALSE(app->router().window(VeltraneMacApp::countdownsWindow)) << "closed and gone";
    EXPECT_FALSE(framesAtSearch);
}

// The menu bar's overflow button and the style's extension icons are read when first drawn, and
// then show the pictures Fusion draws.
TEST_F(StartUp, TheMenuBarsOverflowPictureIsFusionsWhenDrawn)
{
    launchWithoutEvents();
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(u"Fusion"_s));
    ASSERT_TRUE(fusion);
    const auto picture
        = [](const QIcon &icon) { return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32); };
    const auto *const overflow = window().findChild<QMenuBar *>()->findChild<QToolButton *>(u"qt_menubar_ext_button"_s);
    ASSERT_TRUE(overflow);
    const QImage expected = picture(fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton));
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(picture(overflow->icon()), expected);
    for (const QStyle::StandardPixmap kind :
        {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon icon = QApplication::style()->standardIcon(kind);
        EXPECT_FALSE(icon.isNull()) << kind;
        EXPECT_EQ(picture(icon), picture(fusion->standardIcon(kind))) << kind;
    }
}

} // namespace
