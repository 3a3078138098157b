#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMenu;

namespace veltrane {

class Clock;
class URLOpener;
class VeltraneMacModel;

// The tray menu: the stage status, every countdown the application knows (the built-in ones,
// then each saved source's in library order) with the one on stage or selected checked, Send to
// Stage or Stop Sending, Open Veltrane, the maker's links and Quit Veltrane. It keeps no state:
// it is rebuilt after every change of the model, the store, the publisher or the built-in
// countdowns (on the next turn of the event loop, so an item is never deleted inside its own
// action) and when it is about to show. Main thread only; `model`, `clock` and `links` must
// outlive it.
class VeltraneStageMenu : public QObject {
    Q_OBJECT

public:
    struct Actions {
        // Opens or raises the window of an identifier.
        std::function<void(const QString &identifier)> openWindow;
        std::function<void()> quit;
    };

    static inline const QString builtInHeader = QStringLiteral("Built-in Timers");
    static inline const QString noCountdownsText = QStringLiteral("No countdowns available");

    VeltraneStageMenu(
        VeltraneMacModel &model, Clock &clock, URLOpener &links, Actions actions, QObject *parent = nullptr);
    ~VeltraneStageMenu() override;

    QMenu *menu() const { return m_menu.get(); }
    // Builds the items now from the current state.
    void rebuild();

private:
    void scheduleRebuild();
    void addCountdownList();

    VeltraneMacModel &m_model;
    Clock &m_clock;
    URLOpener &m_links;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    bool m_rebuildScheduled = false;
};

} // namespace veltrane
