#pragma once

// The application's scenes over the delegate's fakes, and the tray menu read back as text.
#include "tests/VeltraneMac/DelegateFixture.h"

#include "VeltraneMac/ui/TrayAvailability.h"
#include "VeltraneMac/ui/VeltraneMacApp.h"
#include "VeltraneMac/ui/VeltraneStageMenu.h"
#include "VeltraneMac/ui/WindowRouter.h"
#include "network/TimerSourceDiscovery.h"
#include "planningcenter/PlanningCenterCallbacks.h"
#include "tests/support/FakeURLOpener.h"
#include "tests/support/ScriptedDiscovery.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QStyle>

namespace veltrane::testing {

// A tray the test turns on and off.
class FakeTrayAvailability final : public TrayAvailability {
public:
    bool isAvailable() const override { return available; }
    void set(bool on)
    {
        available = on;
        Q_EMIT availabilityChanged();
    }

    bool available = true;
};

class AppFixture : public DelegateFixture {
protected:
    FakeTrayAvailability tray;
    FakeURLOpener links;
    PlanningCenterCallbacks signInCallbacks;
    // The search each main window gets.
    std::function<std::unique_ptr<TimerSourceDiscovery>()> makeDiscovery
        = [this] { return std::make_unique<ScriptedDiscovery>(defaults, clock); };
    std::unique_ptr<VeltraneMacApp> app;
    const QString startStyle = QApplication::style()->name();
    const QPalette startPalette = QApplication::palette();

    void TearDown() override
    {
        app.reset();
        // The application object outlives the test: leave its look as it was for the next one.
        QApplication::setStyle(startStyle);
        QApplication::setPalette(startPalette);
        DelegateFixture::TearDown();
    }

    // The scenes over a delegate made now, launched as main() does.
    VeltraneMacApp &launchApp()
    {
        makeDelegate();
        app = std::make_unique<VeltraneMacApp>(
            VeltraneMacApp::Environment {*delegate, announcements, clock, links, signInCallbacks, makeDiscovery, tray});
        app->launch();
        delegate->applicationDidFinishLaunching();
        if (const auto monitor = monitors.last())
            monitor->push(NetworkPathStatus::satisfied);
        drainEvents();
        return *app;
    }

    QMenu &trayMenu() const { return *app->stageMenu().menu(); }

    // One line per shown item, as a StatusNotifier host shows it: "[title]" for a section header,
    // "---" for a divider (a titled one too: hosts drop the title), "title >" for a sub-menu,
    // "* " before a checked item and " (off)" after a disabled one.
    static QStringList describe(const QMenu &menu)
    {
        QStringList lines;
        for (const QAction *action : menu.actions()) {
            if (!action->isVisible())
                continue;
            // As shown: without the marks of shortcut letters.
            const QString text = action->iconText();
            if (action->isSeparator())
                lines.append(QStringLiteral("---"));
            else if (action->objectName().startsWith(u"section:") && !action->isEnabled())
                lines.append(u'[' + text + u']');
            else if (action->menu())
                lines.append(text + QStringLiteral(" >"));
            else
                // "[ ] " for a row that would draw an empty box.
                lines.append((action->isChecked()            ? QStringLiteral("* ")
                                     : action->isCheckable() ? QStringLiteral("[ ] ")
                                                             : QString())
                    + text + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
        }
        return lines;
    }

    // The menu after pending changes, as it is when it opens.
    QStringList openTrayMenu()
    {
        drainEvents();
        Q_EMIT trayMenu().aboutToShow();
        return describe(trayMenu());
    }

    QAction *trayAction(const QString &objectName) const
    {
        for (QAction *action : trayMenu().actions())
            if (action->objectName() == objectName)
                return action;
        return nullptr;
    }
};

} // namespace veltrane::testing
