// The composition root: the real clock and budgets, the settings file, the keychain and the
// platform layers are made here, once, and handed to the delegate and the windows.
#include "VeltraneMac/QuitRequests.h"
#include "VeltraneMac/VeltraneMacDelegate.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/TrayAvailability.h"
#include "VeltraneMac/ui/VeltraneMacApp.h"
#include "VeltraneMac/ui/WindowRouter.h"
#include "announcements/OrvaneAppAnnouncements.h"
#include "model/ClockAndBudgets.h"
#include "model/IPv4Interfaces.h"
#include "network/MacTimerBroadcast.h"
#include "network/TimerSourceDiscovery.h"
#include "planningcenter/PlanningCenterCallbacks.h"
#include "platform/ApplicationActivity.h"
#include "platform/AvahiCompatibility.h"
#include "platform/Clock.h"
#include "platform/ComputerName.h"
#include "platform/FileSettingsStore.h"
#include "platform/FreedesktopPushRegistration.h"
#include "platform/InstanceFolder.h"
#include "platform/InstanceMessage.h"
#include "platform/InstanceServer.h"
#include "platform/LogindKeepAwake.h"
#include "platform/LogindWakeMonitor.h"
#include "platform/MallocArenas.h"
#include "platform/NetlinkPathMonitor.h"
#include "platform/NullUpdater.h"
#include "platform/QueuedWorkAtExit.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/SingleInstance.h"
#include "platform/gui/DesktopURLOpener.h"
#include "stage/ui/MacTimerDisplay.h"
#include "stage/ui/OverlayPreviewModule.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QTimer>

#include <cstdio>
#include <thread>

using namespace veltrane;

int main(int argc, char **argv)
{
    // Before any thread starts: the threads share malloc arenas instead of keeping one each.
    limitMallocArenas();
    // Before any thread too: nothing may set the environment while another thread reads it.
    quietAvahiCompatibilityWarnings();
    // The overlay designer's preview is a web view: WebEngine shares its OpenGL contexts with the
    // application's, which must be asked for before the application object exists; its
    // environment (the sandbox, Chromium's switches) is set while the process has one thread.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    OverlayPreviewModule::prepareEnvironment();
    QApplication application(argc, argv);
    // Ends after every object below has cancelled its work on the way out and delivers those
    // cancellations, which the stopped event loop no longer would, so no coroutine is left behind.
    const QueuedWorkAtExit queuedWorkAtExit;
    // Caught from the start: a quit signal that comes while the rest is being made waits in its
    // pipe until the event loop runs, instead of ending the process unsaved.
    QuitRequests quitRequests;
    QApplication::setApplicationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationVersion(QStringLiteral(VELTRANE_VERSION));
    // The application id: the desktop entry's name, and the base of the keychain items.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.norbek.veltrane"));
    // Closing the last window leaves the program running in the tray; without a tray, closing the
    // main window quits through the delegate's one quit (VeltraneMacApp).
    QApplication::setQuitOnLastWindowClosed(false);

    SystemClock &clock = SystemClock::shared();

    // One instance per user: a second start hands its message to the first one and ends.
    std::unique_ptr<InstanceServer> instanceServer;
    if (const std::optional<QString> folder = instanceFolder()) {
        SingleInstanceStart start
            = startSingleInstance(*folder, instanceMessageLine(QApplication::arguments().mid(1)), clock);
        if (start.role == SingleInstanceStart::Role::forwarded)
            return 0;
        instanceServer = std::move(start.server);
    }
    // The font configuration is read and the font list built on a worker while the rest is made:
    // the first window's first text waits for it only if it is not done by then. Qt's font
    // database guards itself with a lock of its own. Joined on the way out, before the
    // application object goes, however early that is.
    const std::jthread fontWarmUp([] { QFontDatabase::families(); });

    ClockAndBudgets clockAndBudgets(clock);
    FileSettingsStore defaults(FileSettingsStore::defaultFilePath(), clock);
    const auto keychain = std::make_shared<SecretServiceKeychain>();
    LogindKeepAwake keepAwake(QDBusConnection::systemBus());
    // Sharing keeps the machine awake on its own lock, beside the stage's.
    LogindKeepAwake sharingKeepAwake(QDBusConnection::systemBus());
    LogindWakeMonitor wakeMonitor(QDBusConnection::systemBus(), clock);
    ApplicationActivity applicationActivity;
    FreedesktopPushRegistration pushRegistration(QDBusConnection::sessionBus());
    DesktopURLOpener links;
    OrvaneAppAnnouncements &announcements = OrvaneAppAnnouncements::makeShared({
        .preferences = defaults,
        .keychain = *keychain,
        .push = pushRegistration,
        .clock = clock,
        .configuration = OrvaneAppAnnouncements::Configuration::fromBuild(QGuiApplication::desktopFileName()),
    });
    // Sign-in redirects forwarded by second starts; the sign-in waiting for its browser takes them.
    PlanningCenterCallbacks signInCallbacks;

    VeltraneMacDelegate delegate(VeltraneMacDelegate::Environment {
        .defaults = defaults,
        .announcements = announcements,
        .makeModel =
            [&] {
                return std::make_unique<VeltraneMacModel>(VeltraneMacModel::Environment {
                    .clockAndBudgets = clockAndBudgets,
                    .defaults = defaults,
                    .keychain = keychain,
                    .keepAwake = keepAwake,
                    .wakeMonitor = wakeMonitor,
                    .applicationActivity = applicationActivity,
                    .networkMonitors = [] { return std::make_unique<NetlinkPathMonitor>(); },
                    .interfaces = listIPv4Interfaces,
                    .watchdogPath = QApplication::applicationDirPath() + QStringLiteral("/Vigilo"),
                    .makeTimerDisplay
                    = [](Clock &displayClock) { return std::make_unique<MacTimerDisplay>(displayClock); },
                });
            },
        .makeUpdater = [](UpdaterDelegate &) { return std::make_unique<NullUpdater>(); },
        .makeBroadcast =
            [&] {
                return std::make_unique<MacTimerBroadcast>(defaults,
                    MacTimerBroadcast::Environment {
                        .clock = clock,
                        .keepAwake = sharingKeepAwake,
                        .interfaces = listIPv4Interfaces,
                        .hostName = systemComputerName(),
                        .advertise = MacTimerBroadcast::advertiseOnBonjour,
                    });
            },
    });

    // Every way of quitting runs the delegate's one quit; only its end stops the event loop.
    QObject::connect(
        &quitRequests, &QuitRequests::quitRequested, &delegate, &VeltraneMacDelegate::applicationShouldTerminate);
    QObject::connect(&delegate, &VeltraneMacDelegate::terminationReady, &application, [] { QApplication::exit(0); });

    QObject::connect(
        &application, &QGuiApplication::applicationStateChanged, &delegate, [&](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                return;
            Q_EMIT applicationActivity.becameActive();
            delegate.applicationDidBecomeActive();
        });
    QObject::connect(&pushRegistration, &PushRegistration::registered, &delegate,
        &VeltraneMacDelegate::didRegisterForRemoteNotifications);
    QObject::connect(&pushRegistration, &PushRegistration::registrationFailed, &delegate,
        &VeltraneMacDelegate::didFailToRegisterForRemoteNotifications);

    SystemTrayAvailability tray;
    VeltraneMacApp app(VeltraneMacApp::Environment {delegate, announcements, clock, links, signInCallbacks,
        [&defaults, &clockAndBudgets] {
            return std::make_unique<TimerSourceDiscovery>(TimerSourceDiscovery::systemEnvironment(
                defaults, clockAndBudgets, [] { return std::make_unique<NetlinkPathMonitor>(); }));
        },
        tray});
    if (instanceServer) {
        QObject::connect(instanceServer.get(), &InstanceServer::showRequested, &app,
            [&app] { app.router().open(VeltraneMacApp::countdownsWindow); });
        QObject::connect(instanceServer.get(), &InstanceServer::callbackURLReceived, &signInCallbacks,
            &PlanningCenterCallbacks::deliver);
    }
    app.launch();
    // The benchmark times the start against this line; nothing else reads it.
    if (qEnvironmentVariableIsSet("VELTRANE_REPORT_FIRST_WINDOW"))
        QTimer::singleShot(0, [] { std::fputs("first window shown\n", stderr); });
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
