#pragma once

// The sharing sheet over the real sharing server (on the namespace's loopback, with a recorded
// advertiser), a store over fakes and built-in countdowns the test sets; controls found by
// object name.
#include "network/ui/MacTimerBroadcastSheet.h"
#include "tests/support/FakeURLOpener.h"
#include "tests/support/MacTimerBroadcastFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrane::testing {

class SharingSheetFixture : public MacTimerBroadcastFixture {
protected:
    // Takes the viewer links the sheet opens.
    FakeURLOpener opener;
    std::unique_ptr<MacTimerBroadcastSheet> sheet;

    void TearDown() override
    {
        sheet.reset();
        MacTimerBroadcastFixture::TearDown();
    }

    // The broadcast attached with `count` built-in countdowns "Countdown 1"..., automatic
    // sharing as given, and the sheet open over it.
    MacTimerBroadcastSheet &openSheet(int count = 0, bool automatic = true)
    {
        defaults.setBoolean(MacTimerBroadcast::automaticallySharesAllKey, automatic);
        for (int n = 1; n <= count; ++n)
            localTimers.timers.append(local(QStringLiteral("Countdown %1").arg(n)));
        makeBroadcast();
        broadcast->attach(*store, &localTimers, std::nullopt, true);
        sheet = std::make_unique<MacTimerBroadcastSheet>(*broadcast, *store, &localTimers, opener);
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

    // The per-countdown switches shown, in the order of their layout.
    QList<QCheckBox *> switches() const
    {
        QList<QCheckBox *> shownSwitches;
        const QLayout &layout = *find(QStringLiteral("timerSwitches")).layout();
        for (int index = 0; index < layout.count(); ++index) {
            auto *const box = qobject_cast<QCheckBox *>(layout.itemAt(index)->widget());
            if (box && box->isVisibleTo(sheet.get()))
                shownSwitches.append(box);
        }
        return shownSwitches;
    }

    QAbstractButton &sharingButton() const { return find<QAbstractButton>(QStringLiteral("sharingButton")); }
};

} // namespace veltrane::testing
