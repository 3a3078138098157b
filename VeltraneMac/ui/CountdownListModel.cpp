/*
 * Holds a two-level tree, sections over rows, and updates it by small announced changes instead of
 * a reset, so a view can keep its selection and scroll position. refresh stops early if the inputs
 * would show the same; otherwise readSections works out the wanted tree, refresh matches sections
 * by key and applyEntries matches rows by tag. The tree is empty until the first refresh. An index
 * with a null internal pointer is a section; one with a pointer is a row of the section it points
 * to.
 */
#include "VeltraneMac/ui/CountdownListModel.h"

#include "VeltraneMac/GroupSnapshotsBySource.h"
#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/ReorderSteps.h"
#include "model/TimerStore.h"
#include "platform/Clock.h"
#include "platform/UUIDText.h"

#include <optional>

namespace veltrane {

namespace {
const QString stageMarkText = QStringLiteral("Selected for stage");

// Equal values; a shared copy without comparing (QSet cannot tell).
template <typename Container> bool same(const Container &a, const Container &b)
{
    if constexpr (requires { a.isSharedWith(b); }) {
        if (a.isSharedWith(b))
            return true;
    }
    return a == b;
}

// Whether two reading lists make the same rows: the same timers with the same titles and metrics
// (their times are not shown in the list). The rows' order is the ids', and a source's readings
// stand together in the store's list, in their order, wherever a batch moved them: each source's
// run is compared with its run in the other list.
bool sameRows(const QList<SharedTimerReading> &a, const QList<SharedTimerReading> &b)
{
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    const auto runEnd = [](const QList<SharedTimerReading> &list, qsizetype start) {
        qsizetype end = start + 1;
        while (end < list.size() && list.at(end).sourceID == list.at(start).sourceID)
            ++end;
        return end;
    };
    struct Run {
        qsizetype start;
        qsizetype length;
    };
    // Each source of b with the place of its run. Readings of sources X, X, Y give X start 0,
    // length 2, and Y start 2, length 1. A list a in the order Y, X, X then still matches, because
    // runs are looked up by source and not by position.
    QHash<QUuid, Run> runs;
    for (qsizetype start = 0, end = 0; start < b.size(); start = end) {
        end = runEnd(b, start);
        // A source in two runs: not worth matching up.
        if (runs.contains(b.at(start).sourceID))
            return false;
        runs.insert(b.at(start).sourceID, {start, end - start});
    }
    for (qsizetype start = 0, end = 0; start < a.size(); start = end) {
        end = runEnd(a, start);
        const auto run = runs.constFind(a.at(start).sourceID);
        if (run == runs.cend() || run->length != end - start)
            return false;
        for (qsizetype i = 0; i < run->length; ++i) {
            const SharedTimerReading &x = a.at(start + i);
            const SharedTimerReading &y = b.at(run->start + i);
            if (x.timerID != y.timerID || x.title != y.title || x.metric != y.metric)
                return false;
        }
        // A used run is taken out, so a second run of the same source in a finds nothing and the
        // lists count as different. As both lists have the same size, reaching the end means that
        // b is used up too.
        runs.erase(run);
    }
    return true;
}

// Keeps the order of the items, so a position in the result is also the position of the item. The
// callers use this to get from a key back to its item.
template <typename Items, typename KeyOf> QStringList keysOf(const Items &items, KeyOf keyOf)
{
    QStringList keys;
    for (const auto &item : items)
        keys.append(keyOf(item));
    return keys;
}
} // namespace

CountdownListModel::CountdownListModel(VeltraneMacModel &model, Clock &clock, QObject *parent)
    : QAbstractItemModel(parent)
    , m_model(model)
    , m_clock(clock)
{
}

CountdownListModel::~CountdownListModel() = default;

// Makes the entries to be held from what was read. A status entry stands alone in its section;
// otherwise there is one entry per snapshot, in the same order, with the values copied out so that
// they outlive the read.
QList<CountdownListModel::Entry> CountdownListModel::SectionRead::entries() const
{
    if (status)
        return {*status};
    QList<Entry> entries;
    entries.reserve(rows.size());
    for (const WatchTimerSnapshot *const snapshot : rows) {
        Entry row;
        row.tag = snapshot->id;
        row.text = snapshot->name;
        row.caption = snapshot->metricLabel();
        row.onStage = onStage == snapshot->id;
        entries.append(std::move(row));
    }
    return entries;
}

// Answers whether entries() would give the held list, without building it. The two must agree
// field by field: whatever entries() sets is compared here, and what it leaves at its default must
// still be at the default. A field added to one and not the other would hide a change or report
// one on every read.
bool CountdownListModel::SectionRead::shows(const QList<Entry> &held) const
{
    if (status)
        return held.size() == 1 && held.first() == *status;
    if (held.size() != rows.size())
        return false;
    for (qsizetype i = 0; i < held.size(); ++i) {
        const Entry &entry = held[i];
        const WatchTimerSnapshot &snapshot = *rows[i];
        if (entry.kind != ItemKind::row || entry.tag != snapshot.id || entry.text != snapshot.name
            || entry.caption != snapshot.metricLabel() || entry.onStage != (onStage == snapshot.id)
            || !entry.error.isEmpty() || entry.restore || entry.reconnectEnabled)
            return false;
    }
    return true;
}

// Works out the whole wanted tree: the built-in section first, if it has timers, then one section
// per source in the store's order. The rows are pointers into the two snapshot lists kept in the
// same Read, so those lists must stay alive and unchanged while the sections are in use.
CountdownListModel::Read CountdownListModel::readSections() const
{
    Read read;
    // Rows read the store's snapshots in place: most changes (a new reading) leave every row
    // as it is shown, and comparing costs no copy.
    const std::optional<QString> onStage = m_model.isSending() ? m_model.stageTimerID() : std::nullopt;
    read.builtIn = m_model.localTimers().snapshots(m_clock.now());
    // The built-in section has an empty key and a null source id, which set it apart from the
    // sources. With no local timers the section is absent rather than empty.
    if (!read.builtIn.isEmpty())
        read.sections.push_back({{}, {}, QStringLiteral("Built-in Timers"), snapshotRefs(read.builtIn), {}, onStage});
    const TimerStore &store = m_model.store();
    read.snapshots = store.snapshots();
    const QHash<QUuid, SnapshotRefs> groups = groupSnapshotsBySource(read.snapshots);
    for (const SourceHead &head : sourceHeads()) {
        const QUuid &sourceID = head.sourceID;
        SectionRead section {head.key, sourceID, head.title, groups.value(sourceID), {}, onStage};
        // A source without snapshots still gets one entry, so its section has something to show.
        // If its countdowns were removed, the entry carries the restore flag alone; otherwise it
        // carries the connection's line, any error, and whether reconnecting is possible, which it
        // is not while the stage is busy.
        if (section.rows.isEmpty()) {
            Entry status;
            status.tag = home::statusItemTag(sourceID);
            status.kind = ItemKind::status;
            status.restore = home::hasRemovedCountdowns(store, sourceID);
            if (!status.restore) {
                const auto connection = store.connections().find(sourceID);
                status.text = home::statusLine(connection == store.connections().end()
                        ? std::nullopt
                        : std::optional<SourceConnection>(*connection));
                status.error = store.errors().value(sourceID);
                status.reconnectEnabled = !home::stageBusy(m_model);
            }
            section.status = std::move(status);
        }
        read.sections.push_back(std::move(section));
    }
    return read;
}

// Collects what the tree is worked out from. The clock's time is not part of it, so the passing of
// time alone does not cause a new read.
CountdownListModel::Inputs CountdownListModel::currentInputs() const
{
    const TimerStore &store = m_model.store();
    return Inputs {store.snapshotInputs(), store.errors(), store.computerNames(), m_model.localTimers().timers(),
        m_model.isSending() ? m_model.stageTimerID() : std::nullopt, home::stageBusy(m_model)};
}

// Whatever readSections depends on must be compared here. An input left out could change while
// refresh returns early, and the list would keep showing the old state.
bool CountdownListModel::Inputs::showsAs(const Inputs &other) const
{
    const TimerStore::SnapshotInputs &a = store;
    const TimerStore::SnapshotInputs &b = other.store;
    return sameRows(a.readings, b.readings) && same(a.sources, b.sources) && same(a.names, b.names)
        && same(a.preferences, b.preferences) && same(a.removedCountdowns, b.removedCountdowns)
        && same(a.connections, b.connections) && same(errors, other.errors) && same(computerNames, other.computerNames)
        && same(localTimers, other.localTimers) && onStage == other.onStage && stageBusy == other.stageBusy;
}

// Keeps the heads between reads so that titles and id texts are not rebuilt each time. The
// returned reference is to the kept list, which a later call may refill.
const QList<CountdownListModel::SourceHead> &CountdownListModel::sourceHeads() const
{
    const TimerStore &store = m_model.store();
    const QList<SharedTimerSource> sources = store.sources();
    const QHash<QUuid, QString> &computerNames = store.computerNames();
    // A title is the source's own name and its computer's (TimerStore::sourceTitle).
    if (sources.isSharedWith(m_headSources) && computerNames.isSharedWith(m_headComputerNames)
        && m_heads.size() == sources.size())
        return m_heads;
    m_heads.clear();
    m_heads.reserve(sources.size());
    for (const SharedTimerSource &source : sources)
        m_heads.append({uuidText(source.id), source.id, store.sourceTitle(source)});
    // Holding these copies is what makes the sharing test work: they keep the old data in use, so
    // a change in the store moves its container to new data and the test fails.
    m_headSources = sources;
    m_headComputerNames = computerNames;
    return m_heads;
}

// Brings sections into place first and compares titles and rows afterwards, since the second part
// relies on held and wanted sections standing at the same positions.
void CountdownListModel::refresh()
{
    Inputs inputs = currentInputs();
    const bool unchanged = m_readFrom && inputs.showsAs(*m_readFrom);
    // Replaced even when nothing visible changed: the next call can then recognise data shared
    // with the store at once instead of comparing it value by value.
    m_readFrom = std::move(inputs);
    if (unchanged)
        return;
    const Read read = readSections();
    const std::vector<SectionRead> &wanted = read.sections;
    const auto keyOfWanted = [](const SectionRead &section) { return section.key; };
    const auto keyOfHeld = [](const std::unique_ptr<Section> &section) { return section->key; };
    const QStringList wantedKeys = keysOf(wanted, keyOfWanted);
    QStringList heldKeys = keysOf(m_sections, keyOfHeld);
    // The steps are carried out in order, and a step's row counts in the list as the earlier steps
    // left it. The change to m_sections must sit between its begin and end call, or the view and
    // its persistent indexes would no longer match the data.
    for (const ReorderStep &step : reorderSteps(heldKeys, wantedKeys)) {
        switch (step.kind) {
        case ReorderStep::Kind::remove:
            beginRemoveRows({}, step.row, step.row);
            m_sections.erase(m_sections.begin() + step.row);
            endRemoveRows();
            break;
        case ReorderStep::Kind::insert: {
            const SectionRead &fresh = wanted.at(wantedKeys.indexOf(step.key));
            // A new section arrives with its entries already in it, so its rows need no
            // announcement of their own. It is held by pointer because row indexes store its
            // address, which must not change when the vector shifts.
            auto section = std::make_unique<Section>(Section {fresh.key, fresh.sourceID, fresh.title, fresh.entries()});
            beginInsertRows({}, step.row, step.row);
            m_sections.insert(m_sections.begin() + step.row, std::move(section));
            endInsertRows();
            break;
        }
        case ReorderStep::Kind::move: {
            beginMoveRows({}, step.row, step.row, {}, step.destination);
            auto section = std::move(m_sections[step.row]);
            m_sections.erase(m_sections.begin() + step.row);
            // The destination is counted before the section is taken out, as beginMoveRows
            // expects. Moving row 1 of A, B, C to destination 3 leaves A, C after the erase, so B
            // goes in at 2. Moving row 2 to destination 0 needs no correction.
            m_sections.insert(
                m_sections.begin() + (step.destination > step.row ? step.destination - 1 : step.destination),
                std::move(section));
            endMoveRows();
            break;
        }
        }
        applyReorderStep(heldKeys, step);
    }

    for (int row = 0; row < int(m_sections.size()); ++row) {
        Section &held = *m_sections[row];
        const SectionRead &fresh = wanted.at(row);
        if (held.title != fresh.title) {
            held.title = fresh.title;
            Q_EMIT dataChanged(index(row, 0), index(row, 1));
        }
        // The entries are built just for sections that differ; the usual unchanged section costs a
        // comparison.
        if (!fresh.shows(held.entries))
            applyEntries(row, fresh.entries());
    }
}

// Does for the rows of one section what refresh does for sections: the steps put the tags in
// order, then contents are compared. The section row must be valid, and its index serves as the
// parent in the announcements.
void CountdownListModel::applyEntries(int sectionRow, const QList<Entry> &wanted)
{
    Section &section = *m_sections[sectionRow];
    const QModelIndex parent = index(sectionRow, 0);
    const auto keyOf = [](const Entry &entry) { return entry.tag; };
    const QStringList wantedKeys = keysOf(wanted, keyOf);
    const QList<ReorderStep> steps = reorderSteps(keysOf(section.entries, keyOf), wantedKeys);
    for (qsizetype at = 0; at < steps.size();) {
        const ReorderStep &step = steps.at(at);
        // Neighbouring rows that come or go together are announced as one range: the view lays
        // its items out once per announcement, so a source's first readings cost one layout.
        qsizetype end = at + 1;
        switch (step.kind) {
        case ReorderStep::Kind::remove: {
            // Joins removals that run downwards. Steps for rows 4, 3 and 2 become one range from 2
            // to 4: first is 2, and 4 - 2 + 1 gives three entries to remove. A gap in the rows or
            // another kind of step ends the range.
            while (
                end < steps.size() && steps.at(end).kind == step.kind && steps.at(end).row == steps.at(end - 1).row - 1)
                ++end;
            const int first = steps.at(end - 1).row;
            beginRemoveRows(parent, first, step.row);
            section.entries.remove(first, step.row - first + 1);
            endRemoveRows();
            break;
        }
        case ReorderStep::Kind::insert: {
            // Joins insertions that run upwards, such as rows 0, 1 and 2. They are announced as 0
            // to 2 and then put in from the lowest row, so each position exists by the time it is
            // used.
            while (
                end < steps.size() && steps.at(end).kind == step.kind && steps.at(end).row == steps.at(end - 1).row + 1)
                ++end;
            beginInsertRows(parent, step.row, steps.at(end - 1).row);
            for (qsizetype i = at; i < end; ++i)
                section.entries.insert(steps.at(i).row, wanted.at(wantedKeys.indexOf(steps.at(i).key)));
            endInsertRows();
            break;
        }
        case ReorderStep::Kind::move:
            beginMoveRows(parent, step.row, step.row, parent, step.destination);
            // QList::move wants the final position, while the step's destination is counted before
            // the move. Row 0 with destination 2 therefore becomes move(0, 1).
            section.entries.move(step.row, step.destination > step.row ? step.destination - 1 : step.destination);
            endMoveRows();
            break;
        }
        at = end;
    }
    // Tags now agree row by row, so what can still differ is the content, such as a new name or
    // the stage mark. Replacing it in place leaves the row's index and selection alone.
    for (int row = 0; row < section.entries.size(); ++row)
        if (section.entries[row] != wanted[row]) {
            section.entries[row] = wanted[row];
            Q_EMIT dataChanged(index(row, 0, parent), index(row, 1, parent));
        }
}

// Searches the sections in order and returns the first match in column 0, or an invalid index.
// Section headers have no tag and are not found this way.
QModelIndex CountdownListModel::indexOfTag(const QString &tag) const
{
    for (int sectionRow = 0; sectionRow < int(m_sections.size()); ++sectionRow) {
        const QList<Entry> &entries = m_sections[sectionRow]->entries;
        for (int row = 0; row < entries.size(); ++row)
            if (entries[row].tag == tag)
                return createIndex(row, 0, m_sections[sectionRow].get());
    }
    return {};
}

// Gives null for a row's index, recognised by its pointer, as well as for an invalid or
// out-of-range one. Callers use that null to tell the two levels apart.
const CountdownListModel::Section *CountdownListModel::sectionOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.internalPointer() || index.row() >= int(m_sections.size()))
        return nullptr;
    return m_sections[index.row()].get();
}

// The internal pointer is followed without checking that the section is still held, so an index
// has to be current: used at once, or kept as a persistent one across a refresh.
const CountdownListModel::Entry *CountdownListModel::entryOf(const QModelIndex &index) const
{
    if (!index.isValid() || !index.internalPointer())
        return nullptr;
    const auto *const section = static_cast<const Section *>(index.internalPointer());
    return index.row() < section->entries.size() ? &section->entries[index.row()] : nullptr;
}

// Column 0 carries the content and column 1 the stage mark. Children exist under column 0 of a
// section; a row as parent gives an invalid index, because sectionOf returns null for it.
QModelIndex CountdownListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column > 1)
        return {};
    if (!parent.isValid())
        return row < int(m_sections.size()) ? createIndex(row, column, nullptr) : QModelIndex();
    const Section *const section = sectionOf(parent);
    if (!section || parent.column() != 0 || row >= section->entries.size())
        return {};
    // The pointer names the parent section, not the entry: entries shift within their list, while
    // a section keeps its address.
    return createIndex(row, column, const_cast<Section *>(section));
}

// Compares addresses without following the pointer, so one that matches no held section gives an
// invalid index. The parent is returned in column 0, where its children hang.
QModelIndex CountdownListModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || !child.internalPointer())
        return {};
    for (int row = 0; row < int(m_sections.size()); ++row)
        if (m_sections[row].get() == child.internalPointer())
            return createIndex(row, 0, nullptr);
    return {};
}

int CountdownListModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_sections.size());
    const Section *const section = parent.column() == 0 ? sectionOf(parent) : nullptr;
    return section ? int(section->entries.size()) : 0;
}

int CountdownListModel::columnCount(const QModelIndex &) const
{
    return 2;
}

// Sections are handled first, rows after that. Column 1 answers a few display roles for the row on
// stage, so kind, tag and source id have to be asked of column 0.
QVariant CountdownListModel::data(const QModelIndex &index, int role) const
{
    if (const Section *const section = sectionOf(index)) {
        if (index.column() != 0)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
            return section->title;
        case kindRole:
            return QVariant::fromValue(ItemKind::header);
        case sourceIDRole:
            return section->sourceID;
        default:
            return {};
        }
    }
    const Entry *const entry = entryOf(index);
    if (!entry)
        return {};
    if (index.column() == 1) {
        if (!entry->onStage)
            return {};
        switch (role) {
        case Qt::DecorationRole:
            return look::icon(look::Symbol::dotRadiowavesLeftAndRight);
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            return stageMarkText;
        default:
            return {};
        }
    }
    switch (role) {
    case Qt::DisplayRole:
        return entry->text;
    case Qt::AccessibleTextRole:
        // Joins name and caption for screen readers: a row named Sermon with the caption Remaining
        // is read as "Sermon, Remaining".
        return entry->caption.isEmpty() ? entry->text : entry->text + QStringLiteral(", ") + entry->caption;
    case tagRole:
        return entry->tag;
    case kindRole:
        return QVariant::fromValue(entry->kind);
    case captionRole:
        return entry->caption;
    // The source id is kept once, in the section, and reached through the index's pointer. Rows of
    // the built-in section give a null id.
    case sourceIDRole:
        return static_cast<const Section *>(index.internalPointer())->sourceID;
    case errorRole:
        return entry->error;
    case restoreRole:
        return entry->restore;
    case reconnectEnabledRole:
        return entry->reconnectEnabled;
    default:
        return {};
    }
}

// Section headers are enabled but cannot be selected. Status items get the same flags as countdown
// rows, so code that handles a selection may meet either kind.
Qt::ItemFlags CountdownListModel::flags(const QModelIndex &index) const
{
    if (sectionOf(index))
        return Qt::ItemIsEnabled;
    return entryOf(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace veltrane
