#pragma once

// A tray menu as a StatusNotifier host receives it. On a Linux desktop with such a host, Qt's
// tray exports the menu over D-Bus (com.canonical.dbusmenu) and the host draws it from the
// items' properties, which it keeps up to date from the menu's signals. These helpers export a
// menu that way on the offscreen platform and keep a host's copy of it over the bus.
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <ostream>

class QMenu;
class QPlatformSystemTrayIcon;
class QPlatformTheme;
class QThread;

namespace veltrane::testing {

// The watcher's D-Bus object; lives on the stand-in's thread.
class WatcherObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

// A stand-in org.kde.StatusNotifierWatcher with a host registered, on the session bus. It serves
// from a thread of its own: Qt's tray asks the watcher with blocking calls from the main thread.
// isServing() is false when the name could not be had (another watcher holds it).
class StatusNotifierWatcherStandIn {
public:
    StatusNotifierWatcherStandIn();
    ~StatusNotifierWatcherStandIn();

    StatusNotifierWatcherStandIn(const StatusNotifierWatcherStandIn &) = delete;
    StatusNotifierWatcherStandIn &operator=(const StatusNotifierWatcherStandIn &) = delete;

    bool isServing() const { return m_serving; }
    // The bus names of the items registered so far, in order.
    QStringList items() const;

private:
    std::unique_ptr<QThread> m_thread;
    WatcherObject *m_watcher = nullptr;
    QString m_connectionName;
    bool m_serving = false;
};

// One item of an exported menu as a host has it: its D-Bus id, properties and children's ids.
struct ExportedMenuItem {
    int id = 0;
    QVariantMap properties;
    QList<int> children;
};

// How a host keeps its copy of the menu. Hosts differ, and the menu must look right in each.
enum class MenuHost {
    // Reads the whole menu anew each time it opens.
    readsAnew,
    // Reads the menu once, then follows its signals as the protocol has them: a changed layout
    // is read again, changed properties replace those it had and removed ones are dropped.
    followsSignals,
    // Follows the signals, but keeps what it once knew of an item: a layout read again only adds
    // to an item's properties, and whether an item can carry a mark is settled when it first
    // appears.
    keepsWhatItSaw,
};

inline const char *menuHostName(MenuHost host)
{
    switch (host) {
    case MenuHost::readsAnew:
        return "ReadsAnew";
    case MenuHost::followsSignals:
        return "FollowsSignals";
    case MenuHost::keepsWhatItSaw:
        return "KeepsWhatItSaw";
    }
    return "?";
}

inline void PrintTo(MenuHost host, std::ostream *out)
{
    *out << menuHostName(host);
}

// `menu` exported as Qt's D-Bus tray exports the context menu of a QSystemTrayIcon (Qt's generic
// Linux theme makes the tray and the platform menus, as QSystemTrayIcon does on such a desktop),
// with a host's copy of it. Qt asks once per process whether there is a D-Bus tray: the watcher
// stand-in must be on the bus before the first of these is made. `menu` must outlive this.
class ExportedTrayMenu : public QObject {
    Q_OBJECT

public:
    ExportedTrayMenu(QMenu &menu, const StatusNotifierWatcherStandIn &watcher, MenuHost host);
    ~ExportedTrayMenu() override;

    // Whether the menu is on the bus with the item registered at the watcher.
    bool isExported() const { return !m_service.isEmpty(); }

    // The host opens the menu (AboutToShow on the root) and shows its copy: one line per visible
    // top-level item, "---" for a divider, "title >" for a sub-menu, "* " before an item drawn
    // with its mark on, "[ ] " before one drawn with an empty mark, " (off)" after a disabled
    // one. Empty when the bus does not answer.
    QStringList open();
    // The host's copy once what the menu sent so far has arrived, as it shows while it stays open.
    QStringList shown();
    // The D-Bus id of the visible top-level item titled `title` in the host's copy; 0 if none.
    int idOf(const QString &title) const;
    // A click on item `id`, sent as a host sends it.
    bool click(int id);

private Q_SLOTS:
    void onLayoutUpdated(uint revision, int parent);
    void onItemsPropertiesUpdated(const QDBusMessage &message);

private:
    std::optional<QDBusMessage> call(const QString &method, const QVariantList &arguments);
    // Reads the layout under `parent` into the copy; false when the bus does not answer.
    bool readLayout(int parent);
    // Waits for what the menu sent before now, and reads again what changed.
    bool catchUp();
    QStringList describe() const;

    QMenu &m_menu;
    MenuHost m_host;
    std::unique_ptr<QPlatformTheme> m_theme;
    std::unique_ptr<QPlatformSystemTrayIcon> m_tray;
    QString m_service;
    QString m_menuPath;
    // The host's copy, by id; the root is 0.
    QHash<int, ExportedMenuItem> m_items;
    bool m_haveLayout = false;
    // Parents whose layout changed and is to be read again.
    QSet<int> m_changedLayouts;
};

} // namespace veltrane::testing
