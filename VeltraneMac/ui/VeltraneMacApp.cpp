#include "VeltraneMac/ui/VeltraneMacApp.h"

#include "VeltraneMac/VeltraneMacDelegate.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/MakerLinks.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"
#include "VeltraneMac/ui/VeltraneStageMenu.h"
#include "VeltraneMac/ui/WindowRouter.h"
#include "announcements/ui/OrvaneAppAnnouncementsView.h"
#include "announcements/ui/TeamSetupView.h"
#include "network/TimerSourceDiscovery.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>

namespace veltrane {

namespace {
QAction *addAction(QMenu &menu, const QString &objectName, const QString &text)
{
    QAction *const action = menu.addAction(text);
    action->setObjectName(objectName);
    return action;
}
} // namespace

VeltraneMacApp::VeltraneMacApp(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_router(std::make_unique<WindowRouter>())
{
    VeltraneMacDelegate &delegate = m_environment.delegate;
    m_router->add(countdownsWindow, [this] { return makeMainWindow(); });
    m_router->setMainWindow(countdownsWindow);
    m_router->add(teamSetupWindow, [this] {
        auto *const window = new TeamSetupView(m_environment.links);
        window->setWindowTitle(QStringLiteral("Team Setup"));
        window->setMinimumSize(430, 300);
        window->resize(500, 380);
        return window;
    });
    m_router->add(announcementsWindow, [this] {
        auto *const window = new OrvaneAppAnnouncementsView(m_environment.announcements);
        window->setWindowTitle(QStringLiteral("App Announcements"));
        window->resize(460, 230);
        return window;
    });

    m_stageMenu = std::make_unique<VeltraneStageMenu>(delegate.getModel(), m_environment.clock, m_environment.links,
        VeltraneStageMenu::Actions {
            .openWindow = [this](const QString &identifier) { m_router->open(identifier); },
            .quit = [&delegate] { delegate.applicationShouldTerminate(); },
        });

    m_trayIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/TimerMenuBarTemplate.svg")));
    m_trayIcon->setToolTip(QStringLiteral("Veltrane"));
    m_trayIcon->setContextMenu(m_stageMenu->menu());
    // Some trays report a plain click only; the menu is the whole of the tray item either way.
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_stageMenu->menu()->popup(QCursor::pos());
    });
}

VeltraneMacApp::~VeltraneMacApp() = default;

void VeltraneMacApp::launch()
{
    m_router->open(countdownsWindow);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_trayIcon->show();
}

QMainWindow *VeltraneMacApp::makeMainWindow()
{
    auto *const window = new QMainWindow();
    window->setObjectName(countdownsWindow);
    window->setWindowTitle(QStringLiteral("Veltrane"));
    window->resize(1040, 700);
    window->setPalette(look::darkPalette());
    VeltraneMacDelegate &delegate = m_environment.delegate;
    window->setCentralWidget(new VeltraneMacHome(VeltraneMacHome::Environment {
        .model = delegate.getModel(),
        .broadcast = delegate.broadcast(),
        .clock = m_environment.clock,
        .links = m_environment.links,
        .signInCallbacks = m_environment.signInCallbacks,
        .discovery = m_environment.makeDiscovery(),
    }));
    addCommands(*window->menuBar());
    return window;
}

void VeltraneMacApp::addCommands(QMenuBar &menuBar)
{
    VeltraneMacDelegate &delegate = m_environment.delegate;
    VeltraneMacModel &model = delegate.getModel();

    QMenu *const application = menuBar.addMenu(QStringLiteral("Veltrane"));
    application->setObjectName(QStringLiteral("veltraneMenu"));
    QAction *const about = addAction(*application, QStringLiteral("about"), QStringLiteral("About Veltrane"));
    connect(about, &QAction::triggered, about, [&menuBar] {
        auto *const box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Veltrane"),
            QStringLiteral("Veltrane %1").arg(QCoreApplication::applicationVersion()), QMessageBox::Ok,
            menuBar.window());
        box->setObjectName(QStringLiteral("aboutBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });

    QAction *const check
        = addAction(*application, QStringLiteral("checkForUpdates"), QStringLiteral("Check for Updates\u2026"));
    const auto updateCheckEnabled = [check, &model] {
        check->setEnabled(!model.isSending() && model.output().state() != StageMessagePublisher::State::checking);
    };
    updateCheckEnabled();
    connect(&model, &VeltraneMacModel::changed, check, updateCheckEnabled);
    connect(&model.output(), &StageMessagePublisher::stateChanged, check, updateCheckEnabled);
    connect(check, &QAction::triggered, check, [&delegate] { delegate.getUpdater().checkForUpdates(); });

    QAction *const automatic = addAction(
        *application, QStringLiteral("installUpdatesAutomatically"), QStringLiteral("Install Updates Automatically"));
    automatic->setCheckable(true);
    connect(automatic, &QAction::triggered, automatic,
        [&delegate](bool on) { delegate.getUpdater().setAutomaticallyDownloadsUpdates(on); });
    // The updater keeps the setting; the item reads it whenever the menu opens.
    connect(application, &QMenu::aboutToShow, automatic, [automatic, &delegate, updateCheckEnabled] {
        automatic->setChecked(delegate.getUpdater().automaticallyDownloadsUpdates());
        updateCheckEnabled();
    });

    application->addSeparator();
    QAction *const quit = addAction(*application, QStringLiteral("quit"), QStringLiteral("Quit Veltrane"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, quit, [&delegate] { delegate.applicationShouldTerminate(); });

    QMenu *const orvane = menuBar.addMenu(QStringLiteral("Orvane"));
    orvane->setObjectName(QStringLiteral("orvaneMenu"));
    connect(addAction(*orvane, QStringLiteral("teamSetup"), QStringLiteral("Team Setup\u2026")), &QAction::triggered,
        this, [this] { m_router->open(teamSetupWindow); });
    connect(addAction(*orvane, QStringLiteral("appAnnouncements"), QStringLiteral("App Announcements\u2026")),
        &QAction::triggered, this, [this] { m_router->open(announcementsWindow); });
    orvane->addSeparator();
    makerLinks::addProductLinks(*orvane, m_environment.links);
    orvane->addSeparator();
    makerLinks::addHavrelLink(*orvane, m_environment.links);
}

} // namespace veltrane
