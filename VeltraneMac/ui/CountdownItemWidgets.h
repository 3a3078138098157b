#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QStyleOptionViewItem>

#include <QModelIndex>
#include <QUuid>

#include <memory>

class QWidget;

namespace veltrane {

class CountdownListMenus;
class TimerStore;

// The widgets of the sidebar list's source headers and status items. A header is the source's
// title (up to two lines) beside its options button; a status item offers "Restore Removed
// Timers" when the source's countdowns were all removed, else shows its status line, its error
// text, "Reconnect" and "Source Options". `show` puts an item's data on a widget of its kind;
// `look` is the widget of the item's kind that draws an item without a widget of its own. Main
// thread only; `store` and `menus` must outlive it and the widgets it makes.
class CountdownItemWidgets {
public:
    CountdownItemWidgets(TimerStore &store, CountdownListMenus &menus);
    ~CountdownItemWidgets();

    // A new widget for the item, showing its data; none for a countdown row or the built-in
    // section's header, which have no controls.
    QWidget *make(const QModelIndex &index) const;

    // Shows the item's data on a widget made for its kind; the same data again costs nothing.
    static void show(QWidget &widget, const QModelIndex &index);

    // The widget of the item's kind set up to draw it with the option's palette, font and state;
    // none for a countdown row or the built-in section's header.
    QWidget *look(const QModelIndex &index, const QStyleOptionViewItem &option);

private:
    QWidget *makeSourceHeader(const QUuid &sourceID) const;
    QWidget *makeStatusItem(const QUuid &sourceID) const;

    TimerStore &m_store;
    CountdownListMenus &m_menus;
    // The looks, in a window never shown.
    std::unique_ptr<QWidget> m_lookStand;
    QWidget *m_headerLook = nullptr;
    QWidget *m_statusLook = nullptr;
};

} // namespace veltrane
