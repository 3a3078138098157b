#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace veltrane {

class Clock;
class URLOpener;
class VeltraneMacModel;

// The tray menu: the stage status, every countdown the application knows (the built-in ones,
// then each saved source's in library order) with the one on stage or selected checked, Send to
// Stage or Stop Sending, Open Veltrane, the maker's links and Quit Veltrane. It keeps no state of
// its own: its items are updated in place after every change of the model, the store, the
// publisher or the built-in countdowns (on the next turn of the event loop, so an item is never
// removed inside its own action) and when it is about to show; a countdown's row and a header
// keep their item for as long as they are listed, but for a row whose mark comes or goes, which
// gets a new one (StatusNotifier hosts would keep drawing a mark taken off an item in place).
// Main thread only; `model`, `clock` and `links` must outlive it.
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
    // Updates the items now from the current state.
    void update();

private:
    // One header or countdown row as the state asks for it.
    struct ListItem {
        QString objectName;
        QString text;
        bool header = false;
        bool enabled = true;
        bool marked = false;
        QString countdownID;

        bool operator==(const ListItem &) const = default;
    };

    void scheduleUpdate();
    QList<ListItem> countdownList() const;
    void updateCountdownList();
    QAction *makeListAction(const ListItem &item);
    // Puts the list's actions, in this order, before the divider after the list.
    void placeListActions(const QList<QAction *> &wanted);

    VeltraneMacModel &m_model;
    Clock &m_clock;
    URLOpener &m_links;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_status = nullptr;
    QAction *m_switchError = nullptr;
    QAction *m_noCountdowns = nullptr;
    // The divider after the countdown list: rows are placed before it.
    QAction *m_listEnd = nullptr;
    QAction *m_send = nullptr;
    QAction *m_stop = nullptr;
    // The headers and rows of the list, in their order.
    QList<QAction *> m_listActions;
    // The items m_listActions show; none before the first update.
    std::optional<QList<ListItem>> m_shownItems;
    bool m_updateScheduled = false;
};

} // namespace veltrane
