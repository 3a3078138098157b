// Pictures of the main window for the documentation, made by scripts/screenshots.sh under Xvfb:
// at its first start, with built-in and source countdowns, its detail pane with a built-in timer
// running, while sending a stage message and with the HTML overlay chosen, the stage output with
// the overlay designer and its live preview, and the two timer editors. Each is drawn as the
// program shows it: the window at the size it opens at, the detail pane scrolled to its top unless
// the picture is of the designer further down. They are looked at, never compared. Skipped unless
// VELTRANE_SCREENSHOT_DIR names the folder.
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/ui/MacTimerEditors.h"
#include "stage/overlay/MacStageOverlayServer.h"
#include "stage/ui/MacStageOverlayDesigner.h"

#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;

namespace {

// The browser of the live preview runs on real time: its start and the page's polls take a moment.
constexpr std::chrono::milliseconds browserWait {30'000};

class PaneScreenshots : public PaneFixture {
protected:
    QString folder = qEnvironmentVariable("VELTRANE_SCREENSHOT_DIR");

    void SetUp() override
    {
        if (folder.isEmpty())
            GTEST_SKIP() << "VELTRANE_SCREENSHOT_DIR is not set";
    }

    QScrollBar &paneScroll() const { return *find<QScrollArea>(u"detail-scroll"_s).verticalScrollBar(); }

    // The main window as it opened, the detail pane at `scrolled` (its top unless asked), after a
    // turn of drawing.
    void capture(const QString &name, int scrolled = 0)
    {
        ASSERT_EQ(window().size(), VeltraneMacApp::mainWindowSize);
        processEventsFor(std::chrono::milliseconds(200));
        paneScroll().setValue(scrolled);
        processEventsFor(std::chrono::milliseconds(400));
        ASSERT_TRUE(window().grab().save(folder + u'/' + name, "PNG"));
    }

    void captureDialog(QDialog &dialog, const QString &name)
    {
        dialog.open();
        processEventsFor(std::chrono::milliseconds(300));
        ASSERT_TRUE(dialog.grab().save(folder + u'/' + name, "PNG"));
        dialog.reject();
    }

    // Whether the preview's page shows a countdown before the browser's wait is over.
    static bool showsCountdown(QWebEngineView &preview)
    {
        const auto deadline = std::chrono::steady_clock::now() + browserWait;
        while (std::chrono::steady_clock::now() < deadline) {
            std::optional<QString> shown;
            preview.page()->runJavaScript(u"document.getElementById('countdown').textContent"_s,
                [&shown](const QVariant &value) { shown = value.toString(); });
            processEventsUntil([&shown] { return shown.has_value(); }, browserWait);
            if (shown && !shown->trimmed().isEmpty())
                return true;
            processEventsFor(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_F(PaneScreenshots, DetailPaneRunningAndSendingAndTheEditors)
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

    MacLocalTimerEditor local(true, u"Coffee break"_s, u"15"_s, u"0"_s, [](const QString &, qint64) { return false; });
    captureDialog(local, u"local-timer-editor.png"_s);
    MacCountdownEditor countdown(u"Walk-in"_s, [](const QString &) { return false; });
    captureDialog(countdown, u"countdown-editor.png"_s);
}

// The HTML overlay chosen and slide cues followed: the pane at its top, then scrolled down to the
// stage output with the designer, whose preview shows the selected countdown. The model's overlay
// is the fixture's fake; a real server on the overlay's port answers the preview with the model's
// own snapshots.
TEST_F(PaneScreenshots, StageOutputWithTheOverlayDesigner)
{
    VeltraneMacModel &m = launchWithHall(MacStageOutput::html, true);
    deliver(hall, u"walk-in"_s, 272);
    MacStageOverlayServer server(stageOverlay().accessKey, clock);
    server.setSnapshot(stageOverlay().snapshot);
    server.start(false);
    ASSERT_TRUE(processEventsUntil([&server] { return server.ready(); }));
    stageOverlay().setReady(true);
    drainEvents();
    auto &designer = find<MacStageOverlayDesigner>(names::overlayDesigner);
    QPointer<QWebEngineView> preview = qobject_cast<QWebEngineView *>(designer.preview());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(showsCountdown(*preview));
    // The compositor's frame follows the page's paint.
    processEventsFor(std::chrono::milliseconds(500));
    capture(u"detail-pane-html-overlay-slide-cues.png"_s);
    // Scrolled near the end: the designer from its overlay URL down, the slide cues and "Send to
    // Stage", no row cut.
    capture(u"stage-output-designer.png"_s, paneScroll().maximum() - 12);
    stageOverlay().setReady(false);
    m.setStageOutputMode(MacStageOutput::stageMessage);
}

TEST_F(PaneScreenshots, MainWindowEmptyAndWithCountdowns)
{
    // A first start: nothing saved yet.
    launchApp();
    capture(u"main-window-empty.png"_s);

    app.reset();
    delegate.reset();
    const SharedTimerSource youth
        = makeSource(SharedTimerProvider::ontime, u"192.168.77.6:4001"_s, u"Youth Room Ontime"_s);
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
