// The windows by identifier and the main window's menu bar.
#include "tests/ui/AppFixture.h"

#include "tests/support/FakeProPresenter.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using State = StageMessagePublisher::State;

class Windows : public AppFixture {
protected:
    QWidget *mainWindow() const { return app->router().window(VeltraneMacApp::countdownsWindow); }

    QAction *command(const QString &objectName) const
    {
        return mainWindow() ? mainWindow()->findChild<QAction *>(objectName) : nullptr;
    }

    // The source live with one countdown, selected; the publisher aimed at `proPresenter`.
    VeltraneMacModel &launchReadyToSend(FakeProPresenter &proPresenter)
    {
        const SharedTimerSource source = ModelFixture::proPresenter();
        seedSources({source});
        defaults.setBoolean(VeltraneMacModel::Keys::followSlideCues, false);
        launchApp();
        deliver(source, u"walk-in"_s);
        VeltraneMacModel &m = delegate->getModel();
        m.setSelected(countdownID(source, u"walk-in"_s));
        m.setPort(QString::number(proPresenter.port()));
        return m;
    }
};

TEST_F(Windows, AtLaunchOnlyTheMainWindowOpensAndEachIdentifierHasOneWindow)
{
    launchApp();
    ASSERT_TRUE(mainWindow());
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_EQ(mainWindow()->windowTitle(), u"Veltrane"_s);
    EXPECT_EQ(mainWindow()->size(), QSize(1040, 700));
    EXPECT_FALSE(app->router().window(VeltraneMacApp::teamSetupWindow));
    EXPECT_FALSE(app->router().window(VeltraneMacApp::announcementsWindow));

    command(u"teamSetup"_s)->trigger();
    QWidget *const teamSetup = app->router().window(VeltraneMacApp::teamSetupWindow);
    ASSERT_TRUE(teamSetup);
    command(u"teamSetup"_s)->trigger();
    EXPECT_EQ(app->router().window(VeltraneMacApp::teamSetupWindow), teamSetup);
    EXPECT_EQ(QApplication::topLevelWidgets().count(teamSetup), 1);
    EXPECT_EQ(teamSetup->windowTitle(), u"Team Setup"_s);
    EXPECT_EQ(teamSetup->size(), QSize(500, 380));
    EXPECT_EQ(teamSetup->minimumSize(), QSize(430, 300));

    command(u"appAnnouncements"_s)->trigger();
    QWidget *const announcementsWindow = app->router().window(VeltraneMacApp::announcementsWindow);
    ASSERT_TRUE(announcementsWindow);
    EXPECT_EQ(announcementsWindow->windowTitle(), u"App Announcements"_s);
    EXPECT_EQ(announcementsWindow->size(), QSize(460, 230));
    // The real pages: the shared announcements' opt-in, and the team page's one link.
    EXPECT_TRUE(announcementsWindow->findChild<QPushButton *>(u"announcementsToggle"_s));
    ASSERT_TRUE(teamSetup->findChild<QPushButton *>(u"openTeamSetup"_s));
    teamSetup->findChild<QPushButton *>(u"openTeamSetup"_s)->click();
    EXPECT_EQ(links.opened, (QList<QUrl> {QUrl(u"https://havrel.example.invalid/account/apps/?from=timer"_s)}));
}

// A window opens whole on the main window's screen: centred over the main window while that is
// shown (pushed inside the screen where that would cut it), above it and active; centred on the
// screen while the main window is closed.
TEST_F(Windows, EveryWindowOpensWholeOnTheMainWindowsScreenAboveItAndActive)
{
    launchApp();
    QWidget *const main = mainWindow();
    const QRect available = main->screen()->availableGeometry();
    struct Case {
        const char *label;
        std::optional<QPoint> mainCentre;
        bool centred;
    };
    const Case cases[] {
        {"over the main window", available.center(), true},
        {"main window near a corner", available.topLeft(), false},
        {"main window closed", std::nullopt, true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        if (test.mainCentre) {
            QRect frame = main->frameGeometry();
            frame.moveCenter(*test.mainCentre);
            main->move(frame.topLeft());
        } else {
            main->hide();
        }
        drainEvents();
        for (const QString &identifier : {VeltraneMacApp::teamSetupWindow, VeltraneMacApp::announcementsWindow}) {
            SCOPED_TRACE(identifier.toStdString());
            QWidget *const window = app->router().open(identifier);
            drainEvents();
            EXPECT_TRUE(available.contains(window->frameGeometry()));
            if (test.centred) {
                const QPoint expected = test.mainCentre ? main->frameGeometry().center() : available.center();
                // Within the rounding of the frames' halves.
                EXPECT_LE((window->frameGeometry().center() - expected).manhattanLength(), 6);
            }
            EXPECT_EQ(window->windowHandle()->transientParent(), test.mainCentre ? main->windowHandle() : nullptr);
            EXPECT_EQ(QApplication::activeWindow(), window);
            window->close();
            drainEvents();
        }
    }
}

// Escape closes Team Setup and App Announcements as it closes a dialog, wherever the focus is
// in them; the main window stays.
TEST_F(Windows, EscapeClosesTheSmallWindowsButNotTheMainWindow)
{
    launchApp();
    const struct {
        QString identifier;
        // Given the focus before Escape; none: where the window put it.
        QString focused;
        bool closes;
    } cases[] {
        {VeltraneMacApp::teamSetupWindow, QString(), true},
        {VeltraneMacApp::teamSetupWindow, u"openTeamSetup"_s, true},
        {VeltraneMacApp::announcementsWindow, QString(), true},
        {VeltraneMacApp::announcementsWindow, u"announcementsToggle"_s, true},
        {VeltraneMacApp::countdownsWindow, QString(), false},
    };
    for (const auto &[identifier, focused, closes] : cases) {
        SCOPED_TRACE(identifier.toStdString() + " " + focused.toStdString());
        QWidget *const window = app->router().open(identifier);
        ASSERT_TRUE(processEventsUntil([window] { return window->isActiveWindow(); }));
        if (!focused.isEmpty()) {
            auto *const control = window->findChild<QWidget *>(focused);
            ASSERT_TRUE(control);
            control->setFocus(Qt::TabFocusReason);
        }
        QWidget *const target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        ASSERT_EQ(target->window(), window);
        QTest::keyClick(target, Qt::Key_Escape);
        drainEvents();
        EXPECT_EQ(app->router().window(identifier) == nullptr, closes);
    }
    EXPECT_TRUE(mainWindow()->isVisible());
}

TEST_F(Windows, TheMenuBarHasTheApplicationAndOrvaneMenus)
{
    launchApp();
    const QMenuBar *const menuBar = static_cast<QMainWindow *>(mainWindow())->menuBar();
    QStringList titles;
    for (const QAction *action : menuBar->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList {u"Veltrane"_s, u"Orvane"_s}));
    // No update items: updates come with the installation.
    EXPECT_EQ(describe(*menuBar->findChild<QMenu *>(u"veltraneMenu"_s)),
        (QStringList {u"About Veltrane"_s, u"---"_s, u"Quit Veltrane"_s}));
    EXPECT_EQ(describe(*menuBar->findChild<QMenu *>(u"orvaneMenu"_s)),
        (QStringList {u"Team Setup\u2026"_s, u"App Announcements\u2026"_s, u"---"_s, u"Drovik"_s, u"Sorvy"_s, u"---"_s,
            u"havrel.example.invalid"_s}));
    EXPECT_EQ(command(u"quit"_s)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    command(u"sorvy"_s)->trigger();
    EXPECT_EQ(links.opened, (QList<QUrl> {QUrl(u"https://sorvy.example.invalid"_s)}));

    command(u"about"_s)->trigger();
    EXPECT_TRUE(mainWindow()->findChild<QWidget *>(u"aboutBox"_s));
}

TEST_F(Windows, ClosingTheMainWindowLeavesTheProgramTheTrayAndSendingRunningAndTheTrayReopensIt)
{
    FakeProPresenter proPresenter;
    VeltraneMacModel &m = launchReadyToSend(proPresenter);
    runCoroutine(m.sendToStage());
    ASSERT_EQ(m.output().state(), State::sending);

    ASSERT_TRUE(mainWindow()->close());
    drainEvents();
    EXPECT_FALSE(mainWindow());
    EXPECT_FALSE(delegate->isTerminating());
    clock.advance(Duration(2));
    drainEvents();
    EXPECT_EQ(m.output().state(), State::sending);
    EXPECT_EQ(app->trayIcon().toolTip(), u"Veltrane"_s);
    EXPECT_FALSE(app->trayIcon().icon().isNull());

    openTrayMenu();
    trayAction(u"openVeltrane"_s)->trigger();
    ASSERT_TRUE(mainWindow());
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_TRUE(command(u"quit"_s)) << "the new window has its menu bar";

    command(u"quit"_s)->trigger();
    ASSERT_TRUE(waitForTermination());
    EXPECT_EQ(m.output().state(), State::stopped);
}

// Without a tray, closing the main window is the one way left to quit: it goes the way every quit
// goes, sending stopped, sharing shut down and the settings written.
TEST_F(Windows, WithoutATrayClosingTheMainWindowQuits)
{
    tray.available = false;
    FakeProPresenter proPresenter;
    VeltraneMacModel &m = launchReadyToSend(proPresenter);
    EXPECT_FALSE(app->trayIcon().isVisible());
    runCoroutine(m.sendToStage());
    ASSERT_EQ(m.output().state(), State::sending);

    ASSERT_TRUE(mainWindow()->close());
    ASSERT_TRUE(waitForTermination());
    EXPECT_EQ(m.output().state(), State::stopped);
    EXPECT_TRUE(delegate->broadcast().isShutDown());
    EXPECT_EQ(steps, (QStringList {u"sync"_s, u"end"_s}));
}

// The tray is asked again whenever it may have changed: the icon follows it, a tray that goes
// while the main window is closed brings the window back, and a click on the icon opens it.
TEST_F(Windows, TheTrayIsAskedAgainWhenItChanges)
{
    launchApp();
    EXPECT_TRUE(app->trayIcon().isVisible());
    tray.set(false);
    EXPECT_FALSE(app->trayIcon().isVisible());
    EXPECT_TRUE(mainWindow());

    tray.set(true);
    EXPECT_TRUE(app->trayIcon().isVisible());
    ASSERT_TRUE(mainWindow()->close());
    drainEvents();
    EXPECT_FALSE(mainWindow());
    EXPECT_FALSE(delegate->isTerminating());

    Q_EMIT app->trayIcon().activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(mainWindow());
    EXPECT_TRUE(mainWindow()->isVisible());
    ASSERT_TRUE(mainWindow()->close());
    drainEvents();
    ASSERT_FALSE(mainWindow());

    tray.set(false);
    ASSERT_TRUE(mainWindow()) << "nothing else would be left to reach the program by";
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_FALSE(app->trayIcon().isVisible());
    EXPECT_FALSE(delegate->isTerminating());
    ASSERT_TRUE(mainWindow()->close());
    EXPECT_TRUE(waitForTermination());
}

// The tray's picture and menu are made when a tray first shows: a tray that comes after the
// launch gets both, and its menu works.
TEST_F(Windows, ATrayThatComesAfterTheLaunchGetsTheIconAndTheMenu)
{
    tray.available = false;
    launchApp();
    EXPECT_FALSE(app->trayIcon().isVisible());

    tray.set(true);
    EXPECT_TRUE(app->trayIcon().isVisible());
    EXPECT_FALSE(app->trayIcon().icon().isNull());
    ASSERT_EQ(app->trayIcon().contextMenu(), &trayMenu());
    ASSERT_TRUE(mainWindow()->close());
    drainEvents();
    ASSERT_FALSE(mainWindow());
    openTrayMenu();
    trayAction(u"openVeltrane"_s)->trigger();
    EXPECT_TRUE(mainWindow());
}

// The icon's own drawing (no icon theme here) is light on a dark panel and dark on a light one,
// and follows a change of the desktop's palette.
TEST_F(Windows, TheTrayIconShowsOnDarkAndLightPanels)
{
    const QStringList themePaths = QIcon::themeSearchPaths();
    const QStringList fallbackPaths = QIcon::fallbackSearchPaths();
    const QPalette palette = QApplication::palette();
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(themePaths);
        QIcon::setFallbackSearchPaths(fallbackPaths);
        QApplication::setPalette(palette);
    });
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    // The mean lightness of the icon's opaque strokes.
    const auto strokeLightness = [this] {
        const QImage image
            = app->trayIcon().icon().pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
        qint64 sum = 0;
        qint64 count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor color = image.pixelColor(x, y); color.alpha() > 230) {
                    sum += color.lightness();
                    ++count;
                }
        return count == 0 ? -1 : int(sum / count);
    };

    struct Panel {
        const char *name;
        QColor window;
        bool lightStrokes;
    };
    const Panel panels[] = {{"dark", QColor(0x24, 0x24, 0x24), true}, {"light", QColor(0xf6, 0xf5, 0xf4), false},
        {"dark again", QColor(0x30, 0x30, 0x30), true}};
    for (const Panel &panel : panels) {
        QPalette shade = QApplication::palette();
        shade.setColor(QPalette::Window, panel.window);
        QApplication::setPalette(shade);
        if (!app)
            launchApp();
        const int lightness = strokeLightness();
        ASSERT_GE(lightness, 0) << panel.name;
        if (panel.lightStrokes)
            EXPECT_GT(lightness, 200) << panel.name;
        else
            EXPECT_LT(lightness, 60) << panel.name;
    }
}

} // namespace
