#pragma once

// The sidebar list over the launched application: a list made for the test, its items as text,
// its menus as text, and a library of rooms for a list taller than its view.
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/ui/CountdownListModel.h"
#include "VeltraneMac/ui/MacCountdownList.h"
#include "model/SavedTimers.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>

#include <memory>

namespace veltrane::testing {

class CountdownListFixture : public PaneFixture {
protected:
    SharedTimerSource quiet
        = makeSource(SharedTimerProvider::proPresenter, QStringLiteral("192.168.77.6"), QStringLiteral("Quiet Room"));
    std::unique_ptr<MacCountdownList> list;

    void TearDown() override
    {
        list.reset();
        PaneFixture::TearDown();
    }

    // With the widgets of its headers and status items, as the keyboard walks it.
    MacCountdownList &makeList()
    {
        list = std::make_unique<MacCountdownList>(model(), clock);
        list->makeItemWidgets();
        return *list;
    }

    // Every item as text: "[section]" for a top-level item, "  text" for a row, "  status: ..."
    // for a status item with its line, error text and buttons as they show.
    QStringList describeList() const
    {
        QStringList lines;
        const QAbstractItemModel &items = *list->model();
        for (int section = 0; section < items.rowCount(); ++section) {
            const QModelIndex header = items.index(section, 0);
            const QWidget *const headerWidget = list->indexWidget(header);
            const auto *const title = headerWidget ? headerWidget->findChild<QLabel *>() : nullptr;
            lines.append(u'[' + (title ? title->text() : header.data().toString()) + u']');
            for (int row = 0; row < items.rowCount(header); ++row) {
                const QModelIndex item = items.index(row, 0, header);
                if (const QWidget *const status = list->indexWidget(item)) {
                    QStringList parts;
                    for (const QWidget *child : status->findChildren<QWidget *>()) {
                        if (child->isHidden())
                            continue;
                        if (const auto *label = qobject_cast<const QLabel *>(child))
                            parts.append(label->text());
                        else if (const auto *button = qobject_cast<const QAbstractButton *>(child))
                            parts.append(button->text() + (button->isEnabled() ? QString() : QStringLiteral(" (off)")));
                    }
                    lines.append(QStringLiteral("  status: ") + parts.join(QStringLiteral(" | ")));
                } else {
                    lines.append(QStringLiteral("  ") + item.data().toString() + QStringLiteral(" / ")
                        + item.data(CountdownListModel::captionRole).toString()
                        + (item.siblingAtColumn(1).data(Qt::AccessibleTextRole).isValid()
                                ? QStringLiteral(" (on stage)")
                                : QString()));
                }
            }
        }
        return lines;
    }

    QModelIndex rowOf(const QString &id) const
    {
        const QModelIndex row = list->indexOfTag(id);
        if (!row.isValid())
            throw std::runtime_error("no row " + id.toStdString());
        return row;
    }

    bool isSelected(const QString &id) const { return list->selectionModel()->isSelected(rowOf(id)); }

    QStringList sourceMenu(const SharedTimerSource &source) const
    {
        QMenu menu;
        list->addSourceItems(menu, source);
        return describe(menu);
    }

    QStringList rowMenu(const QString &id) const
    {
        QMenu *const menu = list->makeRowMenu(id);
        const QStringList lines = describe(*menu);
        delete menu;
        return lines;
    }

    // Two sources without countdowns (their status items), then three with six each.
    QList<SharedTimerSource> rooms;
    SharedTimerSource room(int i) const { return rooms.at(i); }
    QString cue(int source, int i) const { return countdownID(room(source), QStringLiteral("cue-%1").arg(i)); }

    QList<SharedTimerReading> cues(int source, int count) const
    {
        QList<SharedTimerReading> readings;
        for (int i = 0; i < count; ++i)
            readings.append(makeReading(room(source).id, QStringLiteral("cue-%1").arg(i), 300, clock.now()));
        return readings;
    }

    // The rooms saved, the last three with their countdowns read, and the stage ready to send.
    void launchWithRooms(int count = 5)
    {
        saveRooms(count);
        launchApp();
        model().setPort(QString::number(proPresenter.port()));
        for (int i = 2; i < count; ++i)
            connections.latest(room(i).id)->deliver(cues(i, 6));
        drainEvents();
    }

    // The rooms in the library, as the last run left them.
    void saveRooms(int count)
    {
        SavedTimers library;
        for (int i = 0; i < count; ++i) {
            rooms.append(makeSource(SharedTimerProvider::proPresenter, QStringLiteral("192.168.77.%1").arg(10 + i),
                QStringLiteral("Room %1").arg(QChar(u'A' + i))));
            library.sources.append(rooms.last());
            if (i >= 2)
                library.readings += cues(i, 6);
        }
        defaults.setData(TimerStore::libraryKey, json::write(library.toJSON()));
        defaults.setString(VeltraneMacModel::Keys::output, rawValue(MacStageOutput::stageMessage));
    }

    // A list of a fixed size, shown, as tall as about eight rows.
    MacCountdownList &showList()
    {
        list = std::make_unique<MacCountdownList>(model(), clock);
        list->resize(260, 300);
        list->show();
        drainEvents();
        return *list;
    }

    QRect rectOf(const QString &id) const { return list->visualRect(list->indexOfTag(id)); }
    bool wholeInView(const MacCountdownList &shown, const QString &id) const
    {
        const QRect rect = shown.visualRect(shown.indexOfTag(id));
        return rect.isValid() && shown.viewport()->rect().contains(rect);
    }
};

} // namespace veltrane::testing
