#pragma once

// The sharing sheet over a broadcast, a store over fakes and a list of built-in countdowns the
// test fills in; controls found by object name.
#include "network/BuiltInTimerList.h"
#include "network/MacTimerBroadcast.h"
#include "network/ui/MacTimerBroadcastSheet.h"
#include "tests/support/MakeReading.h"
#include "tests/support/TimerStoreFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrane::testing {

// Built-in countdowns as the sharing code reads them.
class FakeBuiltInTimers final : public BuiltInTimerList {
public:
    QList<WatchTimerSnapshot> timers;

    QList<WatchTimerSnapshot> snapshots(Date) const override { return timers; }

    // `count` running countdowns "Countdown 1"... with ids "local:1"...
    void fill(int count, Date now)
    {
        timers.clear();
        for (int n = 1; n <= count; ++n) {
            WatchTimerSnapshot snapshot = makeSnapshot(60 * n, now);
            snapshot.id = QStringLiteral("local:%1").arg(n);
            snapshot.name = QStringLiteral("Countdown %1").arg(n);
            timers.append(snapshot);
        }
        Q_EMIT timersChanged();
    }
};

class SharingSheetFixture : public TimerStoreFixture {
protected:
    FakeBuiltInTimers localTimers;
    std::unique_ptr<MacTimerBroadcast> broadcast;
    std::unique_ptr<MacTimerBroadcastSheet> sheet;

    void SetUp() override
    {
        makeStore();
        broadcast = std::make_unique<MacTimerBroadcast>(defaults);
    }

    void TearDown() override
    {
        sheet.reset();
        if (broadcast)
            broadcast->shutdown();
        broadcast.reset();
        drainEvents();
        TimerStoreFixture::TearDown();
    }

    MacTimerBroadcastSheet &openSheet()
    {
        sheet = std::make_unique<MacTimerBroadcastSheet>(*broadcast, *store, &localTimers);
        sheet->open();
        drainEvents();
        return *sheet;
    }

    template <typename T = QWidget> T &find(const QString &objectName) const
    {
        T *const found = sheet->findChild<T *>(objectName);
        if (!found)
            throw std::runtime_error("no control " + objectName.toStdString());
        return *found;
    }

    bool shown(const QString &objectName) const { return find(objectName).isVisibleTo(sheet.get()); }
    // The label's text, or "(hidden)".
    QString text(const QString &objectName) const
    {
        return shown(objectName) ? find<QLabel>(objectName).text() : QStringLiteral("(hidden)");
    }

    // The per-countdown switches shown, in order.
    QList<QCheckBox *> switches() const
    {
        QList<QCheckBox *> shownSwitches;
        for (QCheckBox *box : find(QStringLiteral("timerSwitches")).findChildren<QCheckBox *>()) {
            if (box->isVisibleTo(sheet.get()))
                shownSwitches.append(box);
        }
        return shownSwitches;
    }

    QAbstractButton &sharingButton() const { return find<QAbstractButton>(QStringLiteral("sharingButton")); }
};

} // namespace veltrane::testing
