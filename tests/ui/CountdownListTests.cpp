// The sidebar list: its sections, the status item of a source without countdowns, the selection
// bound to the model, the stage mark, and which menu items stage busy and checking disable.
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/ui/MacCountdownList.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class CountdownList : public PaneFixture {
protected:
    SharedTimerSource quiet = makeSource(SharedTimerProvider::proPresenter, u"192.168.77.6"_s, u"Quiet Room"_s);
    std::unique_ptr<MacCountdownList> list;

    void TearDown() override
    {
        list.reset();
        PaneFixture::TearDown();
    }

    MacCountdownList &makeList()
    {
        list = std::make_unique<MacCountdownList>(model(), clock);
        return *list;
    }

    // Every item as text: "[section]" for a top-level item, "  text" for a row, "  status: ..."
    // for a status item with its line, error text and buttons.
    QStringList describeList() const
    {
        QStringList lines;
        for (QTreeWidgetItemIterator it(list.get()); *it; ++it) {
            QTreeWidgetItem *const item = *it;
            if (!item->parent()) {
                const auto *const title
                    = list->itemWidget(item, 0) ? list->itemWidget(item, 0)->findChild<QLabel *>() : nullptr;
                lines.append(u'[' + (title ? title->text() : item->text(0)) + u']');
            } else if (QWidget *const status = list->itemWidget(item, 0)) {
                QStringList parts;
                for (const QWidget *child : status->findChildren<QWidget *>()) {
                    if (const auto *label = qobject_cast<const QLabel *>(child))
                        parts.append(label->text());
                    else if (const auto *button = qobject_cast<const QAbstractButton *>(child))
                        parts.append(button->text() + (button->isEnabled() ? QString() : u" (off)"_s));
                }
                lines.append(u"  status: "_s + parts.join(u" | "_s));
            } else {
                lines.append(u"  "_s + item->text(0).replace(u'\n', u" / "_s)
                    + (item->text(1).isEmpty() ? QString() : u" (on stage)"_s));
            }
        }
        return lines;
    }

    QTreeWidgetItem *rowOf(const QString &id) const
    {
        for (QTreeWidgetItemIterator it(list.get()); *it; ++it)
            if ((*it)->data(0, MacCountdownList::tagRole).toString() == id)
                return *it;
        throw std::runtime_error("no row " + id.toStdString());
    }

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
};

TEST_F(CountdownList, SectionsRowsAndTheStatusItemOfASourceWithoutCountdowns)
{
    seedSources({hall, quiet});
    launchApp();
    makeList();
    EXPECT_EQ(describeList(),
        (QStringList {u"[Main Hall]"_s, u"  status: Connecting | Reconnect | Source Options"_s, u"[Quiet Room]"_s,
            u"  status: Connecting | Reconnect | Source Options"_s}))
        << "no built-in section without built-in countdowns";

    deliver(hall, u"walk-in"_s);
    ASSERT_TRUE(model().localTimers().save(std::nullopt, u"Break"_s, 300));
    drainEvents();
    EXPECT_EQ(describeList(),
        (QStringList {u"[Built-in Timers]"_s, u"  Break / Remaining"_s, u"[Main Hall]"_s, u"  walk-in / Remaining"_s,
            u"[Quiet Room]"_s, u"  status: Connecting | Reconnect | Source Options"_s}));
    EXPECT_EQ(list->findChild<QToolButton *>("source-options:"_L1 + uuidText(quiet.id))->accessibleName(),
        u"Options for Quiet Room"_s);

    ASSERT_TRUE(model().removeCountdown(walkIn()));
    drainEvents();
    EXPECT_EQ(describeList().mid(2, 2),
        (QStringList {u"[Main Hall]"_s, u"  status: Restore Removed Timers | Source Options"_s}))
        << "all countdowns removed";
    EXPECT_EQ(sourceMenu(hall),
        (QStringList {u"Edit Source…"_s, u"Restore Removed Timers"_s, u"---"_s, u"Remove Source…"_s}));
    EXPECT_EQ(sourceMenu(quiet), (QStringList {u"Edit Source…"_s, u"---"_s, u"Remove Source…"_s}));
}

TEST_F(CountdownList, TheSelectionIsTheModelsAndARefusalShowsItAgain)
{
    launchWithHall();
    makeList();
    const QString breakID = *model().localTimers().save(std::nullopt, u"Break"_s, 300);
    drainEvents();

    ASSERT_TRUE(rowOf(walkIn())->isSelected());
    list->setCurrentItem(rowOf(breakID));
    EXPECT_EQ(model().selected(), breakID);
    EXPECT_FALSE(rowOf(walkIn())->isSelected());

    // On stage: the mark, and the row's items refused; another row's stay.
    model().selectTimer(walkIn());
    sendStageMessage();
    drainEvents();
    EXPECT_EQ(rowOf(walkIn())->data(1, Qt::AccessibleTextRole).toString(), u"Selected for stage"_s);
    EXPECT_FALSE(rowOf(breakID)->data(1, Qt::AccessibleTextRole).isValid());
    EXPECT_EQ(rowMenu(walkIn()), (QStringList {u"Edit Timer… (off)"_s, u"Remove Timer… (off)"_s}));
    EXPECT_EQ(rowMenu(breakID), (QStringList {u"Edit Timer…"_s, u"Remove Timer…"_s}));
    EXPECT_EQ(sourceMenu(hall), (QStringList {u"Edit Source… (off)"_s, u"---"_s, u"Remove Source… (off)"_s}));

    runCoroutine(model().stopSending());
}

TEST_F(CountdownList, WhileCheckingTheListIsDisabledAndRefusesTheSelection)
{
    launchWithHall();
    makeList();
    const QString breakID = *model().localTimers().save(std::nullopt, u"Break"_s, 300);
    startChecking();
    drainEvents();
    EXPECT_FALSE(list->isEnabled());
    // The model refuses every selection while checking: the list shows its selection again.
    list->setCurrentItem(rowOf(breakID));
    EXPECT_EQ(model().selected(), walkIn());
    EXPECT_TRUE(rowOf(walkIn())->isSelected());
    EXPECT_FALSE(rowOf(breakID)->isSelected());
    for (const QString &id : {walkIn(), breakID})
        EXPECT_EQ(rowMenu(id), (QStringList {u"Edit Timer… (off)"_s, u"Remove Timer… (off)"_s}));

    proPresenter.releaseAnswers();
    runCoroutine(std::move(*pendingSend));
    pendingSend.reset();
    runCoroutine(model().stopSending());
    drainEvents();
    EXPECT_TRUE(list->isEnabled());
}

TEST_F(CountdownList, TheStatusItemFollowsTheConnectionWithTheStoresErrorText)
{
    seedSources({quiet});
    launchApp();
    makeList();
    const auto status = [this] {
        drainEvents();
        return describeList().value(1);
    };
    EXPECT_EQ(status(), u"  status: Connecting | Reconnect | Source Options"_s);

    connections.latest(quiet.id)->deliver({});
    EXPECT_EQ(status(), u"  status: Connected | Reconnect | Source Options"_s);

    connections.latest(quiet.id)->fail(SharedTimerError(SharedTimerError::connection));
    const QString error = SharedTimerError(SharedTimerError::connection).errorDescription();
    EXPECT_EQ(status(), u"  status: Disconnected | "_s + error + u" | Reconnect | Source Options"_s);

    list->findChild<QPushButton *>(u"reconnect"_s)->click();
    EXPECT_EQ(status(), u"  status: Connecting | Reconnect | Source Options"_s) << "the error goes with the reconnect";

    model().store().setActive(false);
    EXPECT_EQ(status(), u"  status: Updates paused | Reconnect | Source Options"_s);
}

TEST_F(CountdownList, SomeCountdownsRemovedLeaveRowsAndOfferTheRestoreInTheMenus)
{
    seedSources({hall});
    launchApp();
    makeList();
    const SharedTimerReading walk = makeReading(hall.id, u"walk-in"_s, 300, clock.now());
    const SharedTimerReading sermon = makeReading(hall.id, u"sermon"_s, 1500, clock.now());
    connections.latest(hall.id)->deliver({walk, sermon});
    ASSERT_TRUE(model().removeCountdown(walkIn()));
    drainEvents();
    EXPECT_EQ(describeList(), (QStringList {u"[Main Hall]"_s, u"  sermon / Remaining"_s}));
    EXPECT_EQ(sourceMenu(hall),
        (QStringList {u"Edit Source…"_s, u"Restore Removed Timers"_s, u"---"_s, u"Remove Source…"_s}));

    model().store().restoreRemovedTimers(hall.id);
    connections.latest(hall.id)->deliver({walk, sermon});
    drainEvents();
    EXPECT_EQ(describeList().size(), 3) << "the restored row is back";
    EXPECT_EQ(sourceMenu(hall), (QStringList {u"Edit Source…"_s, u"---"_s, u"Remove Source…"_s}));
}

} // namespace
