#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace veltrane {

// Opens the application's windows by identifier: at most one window per identifier, made by
// its factory when none is open and brought forward otherwise. A closed window is deleted and
// made anew on the next open. A new window other than the main one opens whole on the main
// window's screen, centred over the main window while that is shown and kept above it, and
// closes on Escape. Main thread only.
class WindowRouter : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<QWidget *()>;

    using QObject::QObject;
    ~WindowRouter() override;

    void add(const QString &identifier, Factory factory);
    // The identifier of the main window, over which the others open.
    void setMainWindow(const QString &identifier) { m_main = identifier; }
    // Shows the window of `identifier` and asks to bring it to the front (Wayland may keep the
    // focus where it is). Null for an unknown identifier.
    QWidget *open(const QString &identifier);
    // The open window of `identifier`, or null.
    QWidget *window(const QString &identifier) const;

private:
    void place(QWidget &window) const;

    QString m_main;
    QHash<QString, Factory> m_factories;
    QHash<QString, QPointer<QWidget>> m_windows;
};

} // namespace veltrane
