#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QObject>

#include "VeltraneMac/MacLocalTimer.h"
#include "model/SharedTimerAction.h"
#include "model/WatchTimerSnapshot.h"
#include "network/BuiltInTimerList.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

class SettingsStore;

// The built-in countdowns, kept in the user defaults and shown to every output as snapshots of
// the fixed source `sourceID`. No timer runs for them: time moves only through the `now` given
// to snapshot and perform. Every change goes through persist, so the stored list and timers()
// agree after each successful change. Main thread only.
class MacLocalTimers : public BuiltInTimerList {
    Q_OBJECT

public:
    static constexpr QUuid sourceID {0x29939375, 0x8675, 0x4ED4, 0xAA, 0x46, 0xF6, 0xC6, 0x63, 0xEC, 0xFB, 0xC0};
    static inline const QString storageKey = QStringLiteral("mac.localTimers.v1");
    // Where a stored list that did not load is kept before the first write replaces it.
    static inline const QString backupKey = QStringLiteral("mac.localTimers.v1.backup");
    static constexpr qsizetype countLimit = 32;
    // User-perceived characters, after trimming.
    static constexpr qsizetype nameLengthLimit = 256;
    static constexpr qint64 durationMaximum = 86'400;
    static constexpr double freshness = 12;

    // Loads the stored list as it is, without checking the limits. A list that does not decode
    // as a whole loads empty and stays stored until the first successful change, which keeps a
    // copy of it under backupKey first. `defaults` must outlive the object.
    explicit MacLocalTimers(SettingsStore &defaults, QObject *parent = nullptr);

    // In the order they were created.
    const QList<MacLocalTimer> &timers() const { return m_timers; }

    // Upper-case source UUID, ":" and upper-case timer UUID.
    static QString countdownID(const MacLocalTimer &timer);
    // The countdown whose countdown id equals `countdownID` exactly.
    std::optional<MacLocalTimer> timer(const QString &countdownID) const;
    static WatchTimerSnapshot snapshot(const MacLocalTimer &timer, Date now);
    QList<WatchTimerSnapshot> snapshots(Date now) const override;

    // Creates (no id) or edits a countdown within the limits; the countdown id, or nullopt when
    // nothing was saved. A new duration stops an edited countdown; a new name alone does not.
    std::optional<QString> save(const std::optional<QUuid> &id, const QString &name, qint64 duration);
    // Start, pause or reset of the first countdown with that id; stop and adjust do nothing.
    void perform(SharedTimerAction action, const QString &countdownID, Date now);
    // Removes every countdown with that id; true when one was removed and the list saved.
    bool remove(const QString &countdownID);
    // Writes `timers` and publishes it; false, changing nothing, when it cannot be encoded.
    bool persist(QList<MacLocalTimer> timers);

private:
    void load();

    SettingsStore &m_defaults;
    QList<MacLocalTimer> m_timers;
    // The stored bytes that did not load, until they have been backed up.
    std::optional<QByteArray> m_unusableStoredList;
};

} // namespace veltrane
