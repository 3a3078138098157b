// Pictures of the main window (empty, and with built-in and source countdowns), its detail pane
// and the two timer editors for the documentation, made by scripts/screenshots.sh under Xvfb. They are looked at, never
// compared. Skipped unless VELTRANE_SCREENSHOT_DIR names the folder.
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/MacTimerEditors.h"

#include <QPixmap>
#include <QPushButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;

namespace {

class PaneScreenshots : public PaneFixture {
protected:
    QString folder = qEnvironmentVariable("VELTRANE_SCREENSHOT_DIR");

    void SetUp() override
    {
        if (folder.isEmpty())
            GTEST_SKIP() << "VELTRANE_SCREENSHOT_DIR is not set";
    }

    // The main window, tall enough for the whole pane, after a turn of drawing.
    void capture(const QString &name)
    {
        window().resize(1040, 980);
        window().show();
        processEventsFor(std::chrono::milliseconds(400));
        ASSERT_TRUE(window().grab().save(folder + u'/' + name, "PNG"));
    }

    void captureDialog(QDialog &dialog, const QString &name)
    {
        dialog.setPalette(look::darkPalette());
        dialog.open();
        processEventsFor(std::chrono::milliseconds(300));
        ASSERT_TRUE(dialog.grab().save(folder + u'/' + name, "PNG"));
        dialog.reject();
    }
};

TEST_F(PaneScreenshots, DetailPaneInThreeStatesAndTheEditors)
{
    VeltraneMacModel &m = launchWithHall();
    const std::optional<QString> coffee = m.localTimers().save(std::nullopt, u"Coffee break"_s, 900);
    ASSERT_TRUE(coffee);
    m.setSelected(*coffee);
    drainEvents();
    find<QPushButton>(names::startPause).click();
    clock.advance(Duration(95));
    capture(u"detail-pane-built-in-running.png"_s);

    m.setSelected(walkIn());
    deliver(hall, u"walk-in"_s, 272);
    sendStageMessage();
    capture(u"detail-pane-sending-stage-message.png"_s);
    runCoroutine(m.stopSending());

    m.setStageOutputMode(MacStageOutput::html);
    m.setFollowSlideCues(true);
    stageOverlay().setReady(true);
    drainEvents();
    capture(u"detail-pane-html-overlay-slide-cues.png"_s);

    MacLocalTimerEditor local(true, u"Coffee break"_s, u"15"_s, u"0"_s, [](const QString &, qint64) { return false; });
    captureDialog(local, u"local-timer-editor.png"_s);
    MacCountdownEditor countdown(u"Walk-in"_s, [](const QString &) { return false; });
    captureDialog(countdown, u"countdown-editor.png"_s);
}

TEST_F(PaneScreenshots, MainWindowEmptyAndWithCountdowns)
{
    const SharedTimerSource youth
        = makeSource(SharedTimerProvider::ontime, u"192.168.77.6:4001"_s, u"Youth Room Ontime"_s);
    seedSources({youth});
    launchApp();
    capture(u"main-window-empty.png"_s);

    app.reset();
    delegate.reset();
    seedSources({hall, youth});
    launchApp();
    deliver(hall, u"walk-in"_s, 272);
    VeltraneMacModel &m = model();
    const std::optional<QString> coffee = m.localTimers().save(std::nullopt, u"Coffee break"_s, 900);
    ASSERT_TRUE(coffee);
    ASSERT_TRUE(m.localTimers().save(std::nullopt, u"Doors open"_s, 600));
    m.setSelected(*coffee);
    drainEvents();
    capture(u"main-window-countdowns.png"_s);
}

} // namespace
