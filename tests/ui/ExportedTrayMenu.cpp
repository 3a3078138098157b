/*
 * Exports a QMenu over D-Bus through Qt's own tray code and keeps a copy of it as a tray host
 * would, described as lines of text. A watcher object on its own thread records which items
 * register; the exporting constructor waits for a new registration, asks that item for its menu
 * path and subscribes to two change signals. After that, open() and shown() bring m_items up to
 * date from GetLayout replies and those signals, and the chosen MenuHost decides how new data is
 * merged. The watcher must be serving before a menu is exported, and idOf() finds nothing until a
 * layout has been read.
 */
#include "tests/ui/ExportedTrayMenu.h"

#include "tests/support/StubEvents.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QMutexLocker>
#include <QThread>
#include <QtGui/private/qgenericunixthemes_p.h>
#include <qpa/qplatformmenu.h>
#include <qpa/qplatformsystemtrayicon.h>

#include <functional>
#include <utility>

namespace veltrane::testing {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// The answer of a call on the session bus, waited for with the event loop running: the menu is
// served from this thread.
std::optional<QDBusMessage> callAndWait(const QDBusMessage &call)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    if (!processEventsUntil([&] { return pending.isFinished(); }))
        return std::nullopt;
    const QDBusMessage reply = pending.reply();
    // An error reply counts the same as no answer, so callers have one failure to check for.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

// One (ia{sv}av) layout item and the items under it, as the wire has them.
struct LayoutNode {
    int id = 0;
    QVariantMap properties;
    QList<LayoutNode> children;
};

// Reads one item and calls itself for its children. Each child comes wrapped in a variant whose
// content is again an undecoded QDBusArgument, so it has to be unwrapped before the same steps can
// read it. The fields must be taken in wire order: id, properties, children.
LayoutNode readLayoutNode(const QDBusArgument &argument)
{
    LayoutNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.append(readLayoutNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// A label as it was before the export wrote its shortcut letter with "_" and "_" as "__".
QString withoutMnemonic(const QString &label)
{
    QString text;
    // A doubled "_" gives one and a single "_" is dropped, even at the end: "_Save a__b" becomes
    // "Save a_b". The ++i steps over the second of a pair, which would otherwise be looked at
    // again as the start of a new one.
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == u'_' && i + 1 < label.size() && label.at(i + 1) == u'_')
            text.append(label.at(++i));
        else if (label.at(i) != u'_')
            text.append(label.at(i));
    }
    return text;
}

// As QSystemTrayIcon gives its context menu to a platform tray: sub-menus first.
void addPlatformMenus(QMenu &menu, QPlatformSystemTrayIcon &tray)
{
    for (QAction *const action : menu.actions()) {
        if (QMenu *const subMenu = action->menu())
            addPlatformMenus(*subMenu, tray);
    }
    // Done after the loop because the items made for this menu refer to the platform menus of its
    // sub-menus, which must exist by then. A menu that already has a platform menu keeps it.
    if (!menu.platformMenu())
        menu.setPlatformMenu(tray.createMenu());
}

// The export undone: the platform menus and their items go, outer ones first (an item tells its
// sub-menu when it goes). A QMenu deletes a platform item only when its action leaves the menu,
// not when the menu itself goes.
void removePlatformMenus(QMenu &menu)
{
    QPlatformMenu *const platformMenu = menu.platformMenu();
    if (!platformMenu)
        return;
    const QList<QAction *> actions = menu.actions();
    for (QAction *const action : actions) {
        // A platform item's tag is the address of its QAction, which is how the item is found
        // again.
        if (QPlatformMenuItem *const item = platformMenu->menuItemForTag(reinterpret_cast<quintptr>(action))) {
            platformMenu->removeMenuItem(item);
            delete item;
        }
    }
    // A second loop, so that all items of this menu are gone before any sub-menu loses its
    // platform menu.
    for (QAction *const action : actions) {
        if (QMenu *const subMenu = action->menu())
            removePlatformMenus(*subMenu);
    }
    menu.setPlatformMenu(nullptr);
}

} // namespace

QStringList WatcherObject::items() const
{
    // The main thread reads the list while the watcher's thread may be appending to it, so both
    // sides take the mutex.
    const QMutexLocker locker(&m_mutex);
    return m_items;
}

void WatcherObject::RegisterStatusNotifierItem(const QString &service)
{
    const QMutexLocker locker(&m_mutex);
    // Duplicates are kept, so each registration makes the list longer. ExportedTrayMenu relies on
    // that growth to notice its own.
    m_items.append(service);
}

// Accepted and ignored: the property already reports a registered host.
void WatcherObject::RegisterStatusNotifierHost(const QString &) { }

StatusNotifierWatcherStandIn::StatusNotifierWatcherStandIn()
    : m_thread(std::make_unique<QThread>())
    , m_connectionName(QStringLiteral("veltrane-tests-statusnotifierwatcher"))
{
    // A connection of its own, apart from sessionBus(), which the tray and the host's copy use
    // from the main thread.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected())
        return;
    // Registered while it is still on this thread: registering gives it children of its own.
    m_watcher = new WatcherObject;
    m_serving = bus.registerObject(
        watcherPath, m_watcher, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    m_thread->start();
    m_watcher->moveToThread(m_thread.get());
    // The name is claimed last, when the object is registered and its thread started, so a caller
    // that finds the name also finds something to answer it.
    m_serving = m_serving && bus.registerService(watcherService);
}

StatusNotifierWatcherStandIn::~StatusNotifierWatcherStandIn()
{
    QDBusConnection bus(m_connectionName);
    if (bus.isConnected()) {
        bus.unregisterService(watcherService);
        bus.unregisterObject(watcherPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    // The name, object and connection are gone before the thread stops, and the watcher is deleted
    // only after wait(), when no call can still be running on it. If the bus was not reached, the
    // thread never started and m_watcher is null; these steps then do nothing.
    m_thread->quit();
    m_thread->wait();
    delete m_watcher;
}

QStringList StatusNotifierWatcherStandIn::items() const
{
    return m_watcher ? m_watcher->items() : QStringList();
}

// Each early return leaves m_service empty, so isExported() stays false; it is set only as the
// last step, once both signals are subscribed.
ExportedTrayMenu::ExportedTrayMenu(QMenu &menu, const StatusNotifierWatcherStandIn &watcher, MenuHost host)
    : m_menu(menu)
    , m_host(host)
    , m_theme(QGenericUnixTheme::createUnixTheme(QString::fromLatin1(QGenericUnixTheme::name)))
{
    if (!m_theme || !watcher.isServing())
        return;
    // Null unless Qt found the watcher and its host: no D-Bus tray then.
    m_tray.reset(m_theme->createPlatformSystemTrayIcon());
    if (!m_tray)
        return;
    // The count before init() is also the index of the next registration: with 2 items present,
    // the wait ends at 3 and at(2) is the new one.
    const qsizetype registeredBefore = watcher.items().size();
    // As QSystemTrayIcon::setVisible with a platform tray: registered first, then the menu.
    m_tray->init();
    addPlatformMenus(menu, *m_tray);
    m_tray->updateMenu(menu.platformMenu());
    if (!processEventsUntil([&] { return watcher.items().size() > registeredBefore; }))
        return;
    const QString service = watcher.items().at(registeredBefore);

    // The menu's path, as a host finds it: the item's Menu property.
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({itemInterface, QStringLiteral("Menu")});
    const std::optional<QDBusMessage> reply = callAndWait(get);
    if (!reply || reply->arguments().isEmpty())
        return;
    // Get wraps its result in a variant, hence the two layers to unwrap. A value of another type
    // ends as an empty path, which the next check catches.
    m_menuPath = reply->arguments().constFirst().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    if (m_menuPath.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Subscribed before any layout is read, so a change between the first read and a later one is
    // not missed.
    if (bus.connect(
            service, m_menuPath, menuInterface, QStringLiteral("LayoutUpdated"), this, SLOT(onLayoutUpdated(uint, int)))
        && bus.connect(service, m_menuPath, menuInterface, QStringLiteral("ItemsPropertiesUpdated"), this,
            SLOT(onItemsPropertiesUpdated(QDBusMessage))))
        m_service = service;
}

ExportedTrayMenu::~ExportedTrayMenu()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_service.isEmpty()) {
        bus.disconnect(m_service, m_menuPath, menuInterface, QStringLiteral("LayoutUpdated"), this,
            SLOT(onLayoutUpdated(uint, int)));
        bus.disconnect(m_service, m_menuPath, menuInterface, QStringLiteral("ItemsPropertiesUpdated"), this,
            SLOT(onItemsPropertiesUpdated(QDBusMessage)));
    }
    // The tray was given the top platform menu by updateMenu(), so it is taken down before
    // removePlatformMenus() deletes that menu.
    if (m_tray)
        m_tray->cleanup();
    m_tray.reset();
    removePlatformMenus(m_menu);
}

std::optional<QDBusMessage> ExportedTrayMenu::call(const QString &method, const QVariantList &arguments)
{
    if (!isExported())
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, m_menuPath, menuInterface, method);
    message.setArguments(arguments);
    return callAndWait(message);
}

QStringList ExportedTrayMenu::open()
{
    // Id 0 is the root of the menu.
    if (!call(QStringLiteral("AboutToShow"), {0}))
        return {};
    if (m_host == MenuHost::readsAnew || !m_haveLayout) {
        // Signals sent before the first read are used up here, since the full layout read next
        // already includes their changes.
        if (!catchUp())
            return {};
        m_items.clear();
        if (!readLayout(0))
            return {};
        m_haveLayout = true;
        return describe();
    }
    return shown();
}

QStringList ExportedTrayMenu::shown()
{
    // A GetLayout reply holds the menu's present state, so this host needs no catchUp(). The other
    // hosts show what open() read plus the changes since; before a first open() their copy is
    // empty.
    if (m_host == MenuHost::readsAnew) {
        m_items.clear();
        if (!readLayout(0))
            return {};
        return describe();
    }
    return catchUp() ? describe() : QStringList();
}

bool ExportedTrayMenu::catchUp()
{
    // The menu's signals go out before its answer to a call made after them.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        m_service, m_menuPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    if (!callAndWait(ping))
        return false;
    // The signals that came before the answer are delivered through the event loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The set is emptied before the loop because readLayout() runs the event loop, where
    // onLayoutUpdated() may insert again. Such late entries go into the fresh set and wait for the
    // next catchUp(), and the set being walked stays unchanged.
    const QSet<int> changed = std::exchange(m_changedLayouts, {});
    for (const int parent : changed) {
        // A parent the copy does not hold is skipped; an earlier round of this loop may just have
        // dropped it.
        if (m_items.contains(parent) && !readLayout(parent))
            return false;
    }
    return true;
}

bool ExportedTrayMenu::readLayout(int parent)
{
    // Depth -1 asks for the whole subtree and the empty list for all properties. The reply holds a
    // revision, not used here, and then the layout.
    const std::optional<QDBusMessage> reply = call(QStringLiteral("GetLayout"), {parent, -1, QStringList()});
    if (!reply || reply->arguments().size() != 2)
        return false;
    const std::function<void(const LayoutNode &)> store = [&](const LayoutNode &node) {
        ExportedMenuItem &item = m_items[node.id];
        // An entry just made by operator[] has id 0 and no properties. The id alone would make a
        // new root look known, so the properties are tested too.
        const bool known = item.id == node.id && !item.properties.isEmpty();
        item.id = node.id;
        // For this host a property missing from the new layout keeps its old value: an item once
        // stored with "enabled" false stays " (off)" if the new layout leaves "enabled" out. A
        // toggle-type that first arrives for a known item is ignored, so the item goes on being
        // drawn without a mark.
        if (m_host == MenuHost::keepsWhatItSaw && known) {
            for (auto property = node.properties.cbegin(); property != node.properties.cend(); ++property) {
                if (property.key() != u"toggle-type")
                    item.properties.insert(property.key(), property.value());
            }
        } else {
            item.properties = node.properties;
        }
        item.children.clear();
        for (const LayoutNode &child : node.children) {
            item.children.append(child.id);
            store(child);
        }
    };
    store(readLayoutNode(reply->arguments().at(1).value<QDBusArgument>()));
    // Items no longer in the menu are dropped.
    QSet<int> reachable;
    // Walks from the root, not from `parent`, so items elsewhere in the menu survive a partial
    // read. value() returns an empty item for an unknown id and adds no entry to the copy.
    const std::function<void(int)> reach = [&](int id) {
        reachable.insert(id);
        for (const int child : m_items.value(id).children)
            reach(child);
    };
    reach(0);
    m_items.removeIf([&](const auto &entry) { return !reachable.contains(entry.key()); });
    return true;
}

// A property that is absent stands for its default: visible and enabled are true, and a
// toggle-state is neither on nor off.
QStringList ExportedTrayMenu::describe() const
{
    QStringList lines;
    for (const int id : m_items.value(0).children) {
        const QVariantMap &properties = m_items.value(id).properties;
        if (!properties.value(QStringLiteral("visible"), true).toBool())
            continue;
        const QString label = withoutMnemonic(properties.value(QStringLiteral("label")).toString());
        if (properties.value(QStringLiteral("type")).toString() == u"separator") {
            lines.append(QStringLiteral("---"));
        } else if (properties.value(QStringLiteral("children-display")).toString() == u"submenu") {
            lines.append(label + QStringLiteral(" >"));
        } else {
            QString mark;
            // Only state 1 draws the mark as on; 0 and a missing state (-1) both give the empty
            // one. A label "_Mute" with a toggle-type, state 0 and "enabled" false becomes "[ ]
            // Mute (off)".
            if (!properties.value(QStringLiteral("toggle-type")).toString().isEmpty())
                mark = properties.value(QStringLiteral("toggle-state"), -1).toInt() == 1 ? QStringLiteral("* ")
                                                                                         : QStringLiteral("[ ] ");
            lines.append(mark + label
                + (properties.value(QStringLiteral("enabled"), true).toBool() ? QString() : QStringLiteral(" (off)")));
        }
    }
    return lines;
}

// Compares titles without their mnemonics and returns the first match in menu order. As 0 is the
// root's own id, it can stand for "none".
int ExportedTrayMenu::idOf(const QString &title) const
{
    for (const int id : m_items.value(0).children) {
        const QVariantMap &properties = m_items.value(id).properties;
        if (properties.value(QStringLiteral("visible"), true).toBool()
            && withoutMnemonic(properties.value(QStringLiteral("label")).toString()) == title)
            return id;
    }
    return 0;
}

bool ExportedTrayMenu::click(int id)
{
    // The wire types must match the method's signature: the data goes as a variant and the
    // timestamp as an unsigned int. True means that the call was answered, not that the copy
    // already shows the effect; shown() fetches that.
    return call(QStringLiteral("Event"), {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
        .has_value();
}

void ExportedTrayMenu::onLayoutUpdated(uint, int parent)
{
    // Only noted here and read in catchUp(), so several signals for one parent cost a single read.
    if (m_host != MenuHost::readsAnew)
        m_changedLayouts.insert(parent);
}

void ExportedTrayMenu::onItemsPropertiesUpdated(const QDBusMessage &message)
{
    if (m_host == MenuHost::readsAnew || message.arguments().size() != 2)
        return;
    // a(ia{sv}): new values; a(ias): the names of properties gone back to their defaults.
    const QDBusArgument updated = message.arguments().at(0).value<QDBusArgument>();
    updated.beginArray();
    while (!updated.atEnd()) {
        int id = 0;
        QVariantMap properties;
        updated.beginStructure();
        updated >> id >> properties;
        updated.endStructure();
        // Looked up only after the whole structure has been read, so skipping an unknown id leaves
        // the argument at the next entry.
        const auto item = m_items.find(id);
        if (item == m_items.end())
            continue;
        for (auto property = properties.cbegin(); property != properties.cend(); ++property) {
            if (m_host != MenuHost::keepsWhatItSaw || property.key() != u"toggle-type")
                item->properties.insert(property.key(), property.value());
        }
    }
    updated.endArray();
    const QDBusArgument removed = message.arguments().at(1).value<QDBusArgument>();
    removed.beginArray();
    while (!removed.atEnd()) {
        int id = 0;
        QStringList names;
        removed.beginStructure();
        removed >> id >> names;
        removed.endStructure();
        const auto item = m_items.find(id);
        if (item == m_items.end())
            continue;
        // A removed property falls back to its default in describe(). If a marked item loses both
        // toggle-type and toggle-state, followsSignals shows "Title", while keepsWhatItSaw keeps
        // the type, loses the state and shows "[ ] Title".
        for (const QString &name : std::as_const(names)) {
            if (m_host != MenuHost::keepsWhatItSaw || name != u"toggle-type")
                item->properties.remove(name);
        }
    }
    removed.endArray();
}

} // namespace veltrane::testing
