/*
 * Ties the program's windows, tray icon and menus to one delegate and its model. The constructor
 * registers a maker for each window with the router and prepares a hidden tray icon; launch() then
 * opens the main window and lets the tray show. From there updateTray() follows the desktop's
 * tray, and eventFilter() watches for palette changes and for the main window closing. Both work
 * to one rule: without a tray, the program must not run on with its main window closed.
 */
#include "VeltraneMac/ui/VeltraneMacApp.h"

#include "VeltraneMac/VeltraneMacDelegate.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/MakerLinks.h"
#include "VeltraneMac/ui/TrayAvailability.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"
#include "VeltraneMac/ui/VeltraneStageMenu.h"
#include "VeltraneMac/ui/WindowRouter.h"
#include "announcements/ui/OrvaneAppAnnouncementsView.h"
#include "announcements/ui/TeamSetupView.h"
#include "network/TimerSourceDiscovery.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

namespace veltrane {

namespace {
// The menu owns the new action, so callers have nothing to delete.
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
    look::useDarkAppearance();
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

    // The model is made here, before the main window, which shows it.
    delegate.getModel();

    // Stays hidden, with no picture or menu, until updateTray() finds a tray after launch. It is
    // made before the event filter is installed, because the filter reads it.
    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    m_trayIcon->setToolTip(QStringLiteral("Veltrane"));
    // A plain click opens the main window; the menu is on the other button.
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_router->open(countdownsWindow);
    });
    connect(&m_environment.tray, &TrayAvailability::availabilityChanged, this, &VeltraneMacApp::updateTray);
    // The panel's shade follows the desktop's palette.
    if (QCoreApplication *const application = QCoreApplication::instance())
        application->installEventFilter(this);
}

// Defined here, where the types behind the unique_ptr members are complete. Members go in reverse
// order, so the tray icon is destroyed before the stage menu whose menu it points to; the icon
// does not own that menu.
VeltraneMacApp::~VeltraneMacApp() = default;

VeltraneStageMenu &VeltraneMacApp::stageMenu()
{
    // Made on the first call, whether that comes from updateTray() or from outside; later calls
    // return the same object.
    if (!m_stageMenu) {
        VeltraneMacDelegate &delegate = m_environment.delegate;
        m_stageMenu = std::make_unique<VeltraneStageMenu>(delegate.getModel(), m_environment.clock, m_environment.links,
            VeltraneStageMenu::Actions {
                .openWindow = [this](const QString &identifier) { m_router->open(identifier); },
                .quit = [&delegate] { delegate.applicationShouldTerminate(); },
            });
    }
    return *m_stageMenu;
}

void VeltraneMacApp::launch()
{
    // Set first, because updateTray() does nothing without it. The window is opened before the
    // tray is looked at, so updateTray() finds it there and need not open it on a desktop without
    // a tray.
    m_launched = true;
    m_router->open(countdownsWindow);
    updateTray();
}

void VeltraneMacApp::updateTray()
{
    // A tray change may be signalled before launch. It can be ignored then, as launch() calls this
    // itself.
    if (!m_launched)
        return;
    const bool available = m_environment.tray.isAvailable();
    // The icon's picture and its menu are made when the tray first shows, not before the first
    // window: many desktops have no tray at all.
    if (available && !m_trayIcon->contextMenu()) {
        // Runs once: the context menu set on the next line also marks the icon as prepared. Later
        // changes of picture come through eventFilter().
        updateTrayIcon();
        m_trayIcon->setContextMenu(stageMenu().menu());
    }
    // When the tray goes, the icon is only hidden; its picture and menu are kept for when a tray
    // comes back.
    m_trayIcon->setVisible(available);
    // Nothing would be left to reach the program by.
    if (!available && !m_router->window(countdownsWindow) && !m_environment.delegate.isTerminating())
        m_router->open(countdownsWindow);
}

void VeltraneMacApp::updateTrayIcon()
{
    // Lightness runs from 0 to 255, so the middle divides dark from light: a window colour of
    // #303030 has lightness 48 and takes the drawing for a dark panel.
    const bool darkPanel = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // The drawing is the fallback, used only when the icon theme has no icon of that name.
    m_trayIcon->setIcon(
        QIcon::fromTheme(trayIconName, QIcon(darkPanel ? trayIconForDarkPanel : trayIconForLightPanel)));
}

bool VeltraneMacApp::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees events meant for other objects too, so both branches
    // check the watched object as well as the event type.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        // Before the tray has first shown there is no picture to renew; updateTray() picks one
        // from the palette of that time.
        if (m_trayIcon->contextMenu())
            updateTrayIcon();
    } else if (event->type() == QEvent::Close && watched == m_router->window(countdownsWindow)) {
        // Whether the window really closed is known once its own handling is done. Without a
        // tray nothing would be left to reach the program by: it quits, the way every quit goes.
        QTimer::singleShot(0, this, [this] {
            // Looked up again, since the window may be gone by now. A window that refused to close
            // is still visible, so the program goes on; a hidden one counts as closed.
            const QWidget *const window = m_router->window(countdownsWindow);
            if ((!window || !window->isVisible()) && !m_environment.tray.isAvailable())
                m_environment.delegate.applicationShouldTerminate();
        });
    }
    // The filter only observes: the event goes on to its receiver, and the window handles its own
    // closing.
    return QObject::eventFilter(watched, event);
}

QMainWindow *VeltraneMacApp::makeMainWindow()
{
    auto *const window = new QMainWindow();
    window->setObjectName(countdownsWindow);
    window->setWindowTitle(QStringLiteral("Veltrane"));
    window->resize(mainWindowSize);
    window->installEventFilter(this);
    VeltraneMacDelegate &delegate = m_environment.delegate;
    // The window takes ownership of the home view, so the view goes with it. The model and the
    // services are only referenced, and a main window made later shows the same model.
    window->setCentralWidget(new VeltraneMacHome(VeltraneMacHome::Environment {
        .model = delegate.getModel(),
        .broadcast = delegate.broadcast(),
        .clock = m_environment.clock,
        .links = m_environment.links,
        .signInCallbacks = m_environment.signInCallbacks,
        .discovery = m_environment.makeDiscovery(),
    }));
    // menuBar() creates the bar on its first call, and the window owns it.
    addCommands(*window->menuBar());
    return window;
}

void VeltraneMacApp::addCommands(QMenuBar &menuBar)
{
    VeltraneMacDelegate &delegate = m_environment.delegate;

    // No update items: updates come with the installation on Linux.
    QMenu *const application = menuBar.addMenu(QStringLiteral("Veltrane"));
    application->setObjectName(QStringLiteral("veltraneMenu"));
    QAction *const about = addAction(*application, QStringLiteral("about"), QStringLiteral("About Veltrane"));
    // The bar can be captured by reference because the action belongs to one of its menus and goes
    // with it. The box is modal to the main window but open() does not block, so it lives on the
    // heap and deletes itself when closed.
    connect(about, &QAction::triggered, about, [&menuBar] {
        auto *const box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Veltrane"),
            QStringLiteral("Veltrane %1").arg(QCoreApplication::applicationVersion()), QMessageBox::Ok,
            menuBar.window());
        box->setObjectName(QStringLiteral("aboutBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });

    application->addSeparator();
    QAction *const quit = addAction(*application, QStringLiteral("quit"), QStringLiteral("Quit Veltrane"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Takes the same path as the tray menu's quit, leaving the delegate to carry it out.
    connect(quit, &QAction::triggered, quit, [&delegate] { delegate.applicationShouldTerminate(); });

    QMenu *const orvane = menuBar.addMenu(QStringLiteral("Orvane"));
    orvane->setObjectName(QStringLiteral("orvaneMenu"));
    // These actions only pass an identifier to the router, which must match one registered in the
    // constructor.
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
