#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QAbstractItemModel>

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include "VeltraneMac/MacLocalTimer.h"
#include "model/SharedTimerSource.h"
#include "model/TimerStore.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltrane {

class Clock;
class VeltraneMacModel;
struct WatchTimerSnapshot;

// The sidebar list's items as a two-level model: the sections (the built-in countdowns, then one
// per saved source) and under each its countdown rows or the source's status item. Column 0 is the
// item, column 1 the stage mark. `refresh()` reads the application model again and brings the
// items to it by their tags: rows are inserted, removed and moved only where the countdowns were,
// and a row whose text or mark changed announces `dataChanged`, so the views' selection, current
// item, scroll position and open menus stay. Main thread only; `model` and `clock` must outlive it.
class CountdownListModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        // The tag of a row or status item: what the selection hands to the model.
        tagRole = Qt::UserRole,
        // An `ItemKind`.
        kindRole,
        // A row's caption (the snapshot's metric label).
        captionRole,
        // The source of a section header or status item (a null UUID for the built-in section).
        sourceIDRole,
        // A status item's error text, empty when none.
        errorRole,
        // True when a status item offers "Restore Removed Timers" in place of its status.
        restoreRole,
        // False while the stage is busy: a status item's "Reconnect" waits.
        reconnectEnabledRole,
    };
    enum class ItemKind { header, row, status };
    Q_ENUM(ItemKind)

    CountdownListModel(VeltraneMacModel &model, Clock &clock, QObject *parent = nullptr);
    ~CountdownListModel() override;

    // Reads the sections and rows again and applies only the differences.
    void refresh();

    // The column-0 index of the row or status item tagged `tag`; invalid when none.
    QModelIndex indexOfTag(const QString &tag) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    struct Entry {
        QString tag;
        ItemKind kind = ItemKind::row;
        // A row's name, or a status item's status line.
        QString text;
        QString caption;
        bool onStage = false;
        QString error;
        bool restore = false;
        bool reconnectEnabled = false;

        bool operator==(const Entry &) const = default;
    };
    struct Section {
        // The source's UUID text, or empty for the built-in section.
        QString key;
        QUuid sourceID;
        QString title;
        QList<Entry> entries;
    };

private:
    // A section as the models have it now; its rows point into the snapshots of its Read.
    struct SectionRead {
        QString key;
        QUuid sourceID;
        QString title;
        QList<const WatchTimerSnapshot *> rows;
        // In place of rows, for a source without countdowns.
        std::optional<Entry> status;
        // The countdown on stage while sending.
        std::optional<QString> onStage;

        QList<Entry> entries() const;
        // Whether `held` shows exactly these entries.
        bool shows(const QList<Entry> &held) const;
    };
    struct Read {
        QList<WatchTimerSnapshot> builtIn;
        QList<WatchTimerSnapshot> snapshots;
        std::vector<SectionRead> sections;
    };

    // A saved source's section key and title.
    struct SourceHead {
        QString key;
        QUuid sourceID;
        QString title;
    };

    Read readSections() const;
    // Everything readSections reads, as it is now. While it equals what the held sections were
    // read from, a read would give them again: most changes (a running countdown's new reading)
    // touch nothing a row shows. Readings are compared by what makes a row (source, timer, title,
    // metric), the rest by value.
    struct Inputs {
        TimerStore::SnapshotInputs store;
        QHash<QUuid, QString> errors;
        QHash<QUuid, QString> computerNames;
        QList<MacLocalTimer> localTimers;
        std::optional<QString> onStage;
        bool stageBusy = false;

        bool showsAs(const Inputs &other) const;
    };
    Inputs currentInputs() const;
    // The heads of the store's sources, made again only when the sources or their computer names
    // changed: every reading changes the store, and those seldom do.
    const QList<SourceHead> &sourceHeads() const;
    const Section *sectionOf(const QModelIndex &index) const;
    const Entry *entryOf(const QModelIndex &index) const;
    void applyEntries(int sectionRow, const QList<Entry> &wanted);

    VeltraneMacModel &m_model;
    Clock &m_clock;
    // Held by pointer: a row's index points at its section, which stays put when sections move.
    std::vector<std::unique_ptr<Section>> m_sections;
    // What the heads were made from: while the store's lists share these, the heads are current.
    mutable QList<SharedTimerSource> m_headSources;
    mutable QHash<QUuid, QString> m_headComputerNames;
    mutable QList<SourceHead> m_heads;
    std::optional<Inputs> m_readFrom;
};

} // namespace veltrane
