// Pictures for the documentation of what the program opens over its main window, made by
// scripts/screenshots.sh under Xvfb: the tray menu as it pops up, the sharing sheet and the
// full-screen display, each opened the way a user opens it. They are looked at, never compared.
// Skipped unless VELTRANE_SCREENSHOT_DIR names the folder.
#include "tests/ui/AppFixture.h"

#include "VeltraneMac/ui/DetailPaneNames.h"
#include "network/ui/MacTimerBroadcastSheet.h"
#include "stage/ui/MacTimerDisplay.h"
#include "tests/support/FakeProPresenter.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QtEndian>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class Screenshots : public AppFixture {
protected:
    QString folder = qEnvironmentVariable("VELTRANE_SCREENSHOT_DIR");
    FakeProPresenter proPresenter;

    void SetUp() override
    {
        if (folder.isEmpty())
            GTEST_SKIP() << "VELTRANE_SCREENSHOT_DIR is not set";
    }

    // Two sources with countdowns and one built-in countdown; "Walk-in" selected.
    VeltraneMacModel &launchWithCountdowns()
    {
        const SharedTimerSource hall = makeSource(SharedTimerProvider::proPresenter, u"192.168.77.5"_s, u"Main Hall"_s);
        const SharedTimerSource ontime = makeSource(SharedTimerProvider::ontime, u"192.168.77.6"_s, u"Rundown"_s);
        seedSources({hall, ontime});
        defaults.setBoolean(VeltraneMacModel::Keys::followSlideCues, false);
        launchApp();
        VeltraneMacModel &m = delegate->getModel();
        m.localTimers().save(std::nullopt, u"Coffee break"_s, 900);
        connections.latest(hall.id)->deliver({makeReading(hall.id, u"Walk-in"_s, 300, clock.now()),
            makeReading(hall.id, u"Sermon"_s, 1500, clock.now())});
        connections.latest(ontime.id)->deliver({makeReading(ontime.id, u"Worship"_s, 1200, clock.now())});
        m.setSelected(countdownID(hall, u"Walk-in"_s));
        m.setPort(QString::number(proPresenter.port()));
        return m;
    }

    // Opens the tray menu as a popup and saves what the screen shows of it.
    void capture(const QString &name)
    {
        QMenu &menu = trayMenu();
        menu.popup(QPoint(24, 24));
        ASSERT_TRUE(processEventsUntil([&menu] { return menu.isVisible(); }));
        processEventsFor(std::chrono::milliseconds(300));
        const QRect area = menu.geometry().adjusted(-8, -8, 8, 8);
        const QPixmap picture = menu.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        ASSERT_TRUE(picture.save(folder + u'/' + name, "PNG"));
        menu.hide();
    }
};

TEST_F(Screenshots, SharingSheetSharingEveryCountdown)
{
    // The viewer links name the test addresses of lo and vt0.
    sharingInterfaces = {{u"lo"_s, 1, qToBigEndian(0xc0a84d01u), qToBigEndian(0xffffff00u)},
        {u"vt0"_s, 2, qToBigEndian(0x0a4d0001u), qToBigEndian(0xffffff00u)}};
    launchWithCountdowns();
    QWidget &window = *app->router().window(VeltraneMacApp::countdownsWindow);
    window.findChild<QPushButton *>(u"sharing"_s)->click();
    auto *const sheet = window.findChild<MacTimerBroadcastSheet *>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(processEventsUntil([this] { return delegate->broadcast().sharing(); }));
    processEventsFor(std::chrono::milliseconds(300));
    ASSERT_EQ(sheet->size(), MacTimerBroadcastSheet::sheetSize);
    ASSERT_TRUE(sheet->grab().save(folder + u"/sharing-sheet.png"_s, "PNG"));
    sheet->close();
}

TEST_F(Screenshots, FullScreenDisplay)
{
    makeTimerDisplay = [](Clock &displayClock) { return std::make_unique<MacTimerDisplay>(displayClock); };
    VeltraneMacModel &m = launchWithCountdowns();
    QWidget &window = *app->router().window(VeltraneMacApp::countdownsWindow);
    window.findChild<QPushButton *>(detailPaneNames::fullScreen)->click();
    auto &display = dynamic_cast<MacTimerDisplay &>(m.timerDisplay());
    ASSERT_TRUE(processEventsUntil([&display] { return display.window() && display.window()->isFullScreen(); }));
    // Xvfb has no window manager to carry out the request: the window gets its screen, as one
    // would give it.
    display.window()->setGeometry(display.window()->screen()->geometry());
    processEventsFor(std::chrono::milliseconds(400));
    ASSERT_TRUE(display.window()->grab().save(folder + u"/full-screen-display.png"_s, "PNG"));
    display.window()->close();
    drainEvents();
}

TEST_F(Screenshots, TrayMenuIdleAndSending)
{
    VeltraneMacModel &m = launchWithCountdowns();
    capture(u"tray-menu-idle.png"_s);

    runCoroutine(m.sendToStage());
    ASSERT_EQ(m.output().state(), StageMessagePublisher::State::sending);
    capture(u"tray-menu-sending.png"_s);
    runCoroutine(m.stopSending());
}

} // namespace
