// The main window's rules without widgets: the stage port it hands on, when it has timers, the
// status line, the removal alerts and what confirming them does, and the editors' save rules.
#include "tests/VeltraneMac/ModelFixture.h"
#include "tests/support/RunCoroutine.h"

#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "tests/support/FakeProPresenter.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using State = StageMessagePublisher::State;

class HomeRules : public ModelFixture {
protected:
    SharedTimerSource source = proPresenter();
    QString walkIn = countdownID(source, u"walk-in"_s);
    QString sermon = countdownID(source, u"sermon"_s);

    VeltraneMacModel &startWithSource()
    {
        seedSources({source});
        return startModel();
    }

    // Needs startWithSource() first, as the readings go through the newest connection the model
    // opened for the source.
    void deliverBoth()
    {
        connections.latest(source.id)->deliver({makeReading(source.id, u"walk-in"_s, 300, clock.now()),
            makeReading(source.id, u"sermon"_s, 600, clock.now())});
    }

    // HTML sending of `id` with the overlay ready.
    void sendHTML(VeltraneMacModel &m, const QString &id)
    {
        m.setStageOutputMode(MacStageOutput::html);
        stageOverlay().setReady(true);
        m.selectTimer(id);
        runCoroutine(m.sendToStage());
        // An ASSERT in a helper returns from the helper only, and needs it to return void; the
        // calling test goes on after a failure here.
        ASSERT_TRUE(m.isSending());
    }
};

TEST(HomeStagePort, ReadsASignedDecimalThatFitsAndNothingElse)
{
    // The port is only parsed, not checked for range, so -3 passes through. 4294967296 is 2 to the
    // power of 32 and would become 0 if cut down to 32 bits, so it has to be refused instead. The
    // leading space in " 80" is refused too.
    const struct {
        QString text;
        std::optional<int> port;
    } cases[] = {
        {u"50001"_s, 50001},
        {u""_s, std::nullopt},
        {u"abc"_s, std::nullopt},
        {u"+7"_s, 7},
        {u"-3"_s, -3},
        {u"99999999999999999999"_s, std::nullopt},
        {u"4294967296"_s, std::nullopt},
        {u" 80"_s, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(home::stagePort(c.text), c.port);
    }
}

TEST(HomeStatusLine, NamesEveryConnectionStateAndAMissingOneIsConnecting)
{
    const struct {
        std::optional<SourceConnection> connection;
        QString text;
    } cases[] = {
        {SourceConnection::connecting, u"Connecting"_s},
        {SourceConnection::live, u"Connected"_s},
        {SourceConnection::suspended, u"Updates paused"_s},
        {SourceConnection::stale, u"Disconnected"_s},
        {std::nullopt, u"Connecting"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(home::statusLine(c.connection), c.text);
}

TEST_F(HomeRules, HasTimersCountsCountdownsNotSources)
{
    VeltraneMacModel &m = startWithSource();
    // The source is saved and started but has delivered nothing, so counting sources would wrongly
    // give true here.
    EXPECT_FALSE(home::hasTimers(m.store(), m.localTimers())) << "a source without countdowns";
    EXPECT_EQ(home::statusItemTag(source.id), "source:"_L1 + uuidText(source.id));

    deliverBoth();
    EXPECT_TRUE(home::hasTimers(m.store(), m.localTimers())) << "a source's countdowns";

    ASSERT_TRUE(m.removeCountdown(walkIn));
    // One countdown is hidden and the other still counts. Once both are removed the answer turns
    // false, although the source itself is still there.
    EXPECT_TRUE(home::hasRemovedCountdowns(m.store(), source.id));
    ASSERT_TRUE(m.removeCountdown(sermon));
    EXPECT_FALSE(home::hasTimers(m.store(), m.localTimers())) << "every countdown removed";

    ASSERT_TRUE(m.localTimers().save(std::nullopt, u"Break"_s, 300));
    EXPECT_TRUE(home::hasTimers(m.store(), m.localTimers())) << "a built-in countdown";
    // Removed countdowns are asked for per source: the two removed above belong to the other
    // source and must not show up for the built-in one.
    EXPECT_FALSE(home::hasRemovedCountdowns(m.store(), MacLocalTimers::sourceID));
}

TEST_F(HomeRules, StageBusyWhileCheckingAndWhileSending)
{
    VeltraneMacModel &m = startWithSource();
    deliverBoth();
    EXPECT_FALSE(home::stageBusy(m));

    FakeProPresenter proPresenter;
    // Holding the answers keeps the publisher in its checking state long enough to be seen;
    // otherwise the send could pass through it unnoticed.
    proPresenter.holdAnswers();
    m.setPort(QString::number(proPresenter.port()));
    m.selectTimer(walkIn);
    // The coroutine is kept in a variable instead of being run to its end, because it cannot
    // finish while the answers are held. They are released before runCoroutine() waits for it
    // below.
    auto sending = m.sendToStage();
    ASSERT_TRUE(processEventsUntil([&] { return m.output().state() == State::checking; }));
    EXPECT_TRUE(home::stageBusy(m)) << "checking";

    proPresenter.releaseAnswers();
    runCoroutine(std::move(sending));
    EXPECT_TRUE(home::stageBusy(m)) << "sending";
    runCoroutine(m.stopSending());
    EXPECT_FALSE(home::stageBusy(m));
}

TEST_F(HomeRules, RemovalAlertsAndTheirConfirmation)
{
    VeltraneMacModel &m = startWithSource();
    deliverBoth();
    const std::optional<QString> local = m.localTimers().save(std::nullopt, u"Break"_s, 300);
    ASSERT_TRUE(local);
    // Both snapshots are copies taken while the countdowns exist, so they can still be compared
    // and handed on after the removals.
    const WatchTimerSnapshot builtIn = *m.snapshotForTimer(*local, clock.now());
    const WatchTimerSnapshot fromSource = *m.store().snapshot(sermon);

    // The order matters, since the loop really removes each entry: the source comes last because
    // its countdowns go with it, and the case for one of them must run before that.
    const struct {
        const char *name;
        home::Removal removal;
        home::RemovalAlert alert;
    } cases[] = {
        {"built-in", builtIn,
            {u"Remove Break?"_s, u"This deletes the timer from this computer and stops sharing it."_s,
                u"Remove Timer"_s}},
        {"source countdown", fromSource,
            {"Remove "_L1 + fromSource.name + u'?', u"You can restore it from the source’s options menu."_s,
                u"Remove Timer"_s}},
        {"source", source,
            {"Remove "_L1 + m.store().sourceTitle(source) + u'?',
                u"This removes the saved connection and its timers from this computer."_s, u"Remove Source"_s}},
    };
    // Refused while the source's countdown is on stage.
    sendHTML(m, sermon);
    // Confirming returns the text to show on failure, or nothing on success. With sermon on stage,
    // both that countdown and the whole source are refused.
    EXPECT_EQ(runCoroutine(home::confirmRemoval(fromSource, m)), u"Could not remove this timer."_s);
    EXPECT_EQ(runCoroutine(home::confirmRemoval(source, m)), u"Could not remove this source."_s);
    runCoroutine(m.stopSending());

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The alert is worked out before the confirmation, while the store and the local timers
        // still hold what it names.
        const home::RemovalAlert alert = home::removalAlert(c.removal, m.store(), m.localTimers());
        EXPECT_EQ(alert.title, c.alert.title);
        EXPECT_EQ(alert.message, c.alert.message);
        EXPECT_EQ(alert.destructiveButton, c.alert.destructiveButton);
        EXPECT_EQ(runCoroutine(home::confirmRemoval(c.removal, m)), std::nullopt);
    }
    EXPECT_FALSE(m.localTimers().timer(*local));
    EXPECT_TRUE(m.store().sources().isEmpty());
}

TEST_F(HomeRules, TheCountdownOnStageCannotBeEditedOrRenamed)
{
    VeltraneMacModel &m = startWithSource();
    deliverBoth();
    const std::optional<QString> localID = m.localTimers().save(std::nullopt, u"Break"_s, 300);
    ASSERT_TRUE(localID);
    const MacLocalTimer timer = *m.localTimers().timer(*localID);

    sendHTML(m, *localID);
    EXPECT_FALSE(home::saveLocalTimer(m, timer, u"Later"_s, 60));
    EXPECT_EQ(m.localTimers().timer(*localID)->name, u"Break"_s);
    // Selecting during sending moves the stage to sermon, so the refusal now applies to sermon,
    // while walkIn can be renamed.
    m.selectTimer(sermon);
    EXPECT_FALSE(home::renameCountdown(m, sermon, u"Talk"_s));
    // An empty stored name means that no rename was saved, so the refused call left nothing
    // behind.
    EXPECT_EQ(home::storedName(m.store(), sermon), QString());
    EXPECT_TRUE(home::renameCountdown(m, walkIn, u"Doors"_s)) << "another countdown";
    EXPECT_EQ(home::storedName(m.store(), walkIn), u"Doors"_s);
    runCoroutine(m.stopSending());

    // The same call that was refused above now succeeds, so being on stage was the only obstacle.
    // Sermon remains selected from before.
    EXPECT_TRUE(home::saveLocalTimer(m, timer, u"Later"_s, 60));
    EXPECT_EQ(m.localTimers().timer(*localID)->name, u"Later"_s);
    EXPECT_EQ(m.selected(), sermon) << "editing does not select";
}

TEST_F(HomeRules, CreatingSelectsTheNewCountdownAndARefusedSaveSelectsNothing)
{
    VeltraneMacModel &m = startWithSource();
    deliverBoth();
    m.selectTimer(walkIn);

    // One above the longest allowed duration, so the save fails and the selection must stay on
    // walkIn.
    EXPECT_FALSE(home::saveLocalTimer(m, std::nullopt, u"Too long"_s, MacLocalTimers::durationMaximum + 1));
    EXPECT_EQ(m.selected(), walkIn);

    ASSERT_TRUE(home::saveLocalTimer(m, std::nullopt, u"Break"_s, 120));
    // A size of 1 also shows that the refused save stored nothing, which makes first() the new
    // countdown.
    ASSERT_EQ(m.localTimers().timers().size(), 1);
    EXPECT_EQ(m.selected(), MacLocalTimers::countdownID(m.localTimers().timers().first()));
}

} // namespace
