#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QMainWindow;
class QMenuBar;
class QSystemTrayIcon;

namespace veltrane {

class Clock;
class OrvaneAppAnnouncements;
class PlanningCenterCallbacks;
class TimerSourceDiscovery;
class TrayAvailability;
class URLOpener;
class VeltraneMacDelegate;
class VeltraneStageMenu;
class WindowRouter;

// The application's scenes and commands: the windows by identifier (the main window
// "countdowns", "team-setup" and "app-announcements"), the tray icon with its menu, and the
// main window's menu bar. Every scene uses the delegate's one model. With a tray, closing the
// main window leaves the program running there; without one, closing it quits, and a tray that
// goes away while the window is closed brings the window back. Main thread only; what the
// environment names must outlive it.
class VeltraneMacApp : public QObject {
    Q_OBJECT

public:
    static inline const QString countdownsWindow = QStringLiteral("countdowns");
    static inline const QString teamSetupWindow = QStringLiteral("team-setup");
    static inline const QString announcementsWindow = QStringLiteral("app-announcements");
    // The size the main window opens at (the router fits it to the screen).
    static constexpr QSize mainWindowSize {1040, 700};

    struct Environment {
        VeltraneMacDelegate &delegate;
        OrvaneAppAnnouncements &announcements;
        Clock &clock;
        URLOpener &links;
        // Sign-in redirects handed over by a second start.
        PlanningCenterCallbacks &signInCallbacks;
        // The nearby-source search of each main window made.
        std::function<std::unique_ptr<TimerSourceDiscovery>()> makeDiscovery;
        TrayAvailability &tray;
    };

    // The tray icon's names: the themed one first, then a drawing of our own for the panel.
    static inline const QString trayIconName = QStringLiteral("org.norbek.veltrane-symbolic");
    static inline const QString trayIconForDarkPanel = QStringLiteral(":/TrayIconForDarkPanel.svg");
    static inline const QString trayIconForLightPanel = QStringLiteral(":/TrayIconForLightPanel.svg");

    explicit VeltraneMacApp(Environment environment, QObject *parent = nullptr);
    ~VeltraneMacApp() override;

    // At launch: the main window opens (the others only from the menu), and the tray icon with
    // its menu shows where the desktop has a tray.
    void launch();

    WindowRouter &router() const { return *m_router; }
    // The tray's menu, made when the tray first shows or when asked for.
    VeltraneStageMenu &stageMenu();
    QSystemTrayIcon &trayIcon() const { return *m_trayIcon; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMainWindow *makeMainWindow();
    void addCommands(QMenuBar &menuBar);
    void updateTray();
    void updateTrayIcon();

    Environment m_environment;
    std::unique_ptr<WindowRouter> m_router;
    std::unique_ptr<VeltraneStageMenu> m_stageMenu;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    bool m_launched = false;
};

} // namespace veltrane
