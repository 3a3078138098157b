// The main road once for real: a ProPresenter source read through the model's own connection
// factory goes live, its countdown is selected and sent to a ProPresenter's Stage Message through
// the real publisher and guardian with the built Vigilo, and stopping restores the operator's
// message and ends the watchdog cleanly. Also the one-time library rewrite meeting the store.
#include "tests/VeltraneMac/ModelFixture.h"

#include "model/SharedTimerError.h"
#include "tests/readers/ProPresenterStandIn.h"
#include "tests/support/FakeProPresenter.h"

#include <QDir>

#include <unistd.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Keys = VeltraneMacModel::Keys;
using State = StageMessagePublisher::State;

// Children of this process running `name`, exited or not (a zombie counts until it is reaped).
QList<pid_t> childProcesses(const QByteArray &name)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."; comm may hold blanks, so split after the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == name && rest.size() > 1 && rest[1].toInt() == getpid())
            found.append(pid_t(entry.toInt()));
    }
    return found;
}

class ModelRoad : public ModelFixture {
protected:
    ProPresenterStandIn standIn {QHostAddress(u"192.168.77.4"_s)};
    FakeProPresenter stage;

    VeltraneMacModel::Environment realEnvironment()
    {
        VeltraneMacModel::Environment real = environment();
        real.connectionFactory = {};
        real.watchdogPath = QString::fromUtf8(VELTRANE_VIGILO_PATH);
        return real;
    }
};

TEST_F(ModelRoad, AProPresenterCountdownGoesLiveAndOnToTheStageMessageAndStoppingEndsTheWatchdogCleanly)
{
    ASSERT_TRUE(stage.isListening());
    stage.setMessage(u"Welcome"_s);
    const SharedTimerSource source = makeSource(SharedTimerProvider::proPresenter, standIn.endpoint(), u"Stage"_s);
    seedSources({source});
    model = std::make_unique<VeltraneMacModel>(realEnvironment());
    VeltraneMacModel &m = *model;
    m.start();
    monitors.last()->push(NetworkPathStatus::satisfied);

    const QString service = countdownID(source, u"1B6E2C4A-0F3D-4E5B-9A7C-2D8E1F0A3B4C"_s);
    ASSERT_TRUE(processEventsUntil([&] { return m.hasCurrentReading(service); }));
    EXPECT_EQ(m.store().connections().value(source.id), SourceConnection::live);

    m.selectTimer(service);
    m.setPort(QString::number(stage.port()));
    ASSERT_TRUE(m.canSend());
    runCoroutine(m.sendToStage());
    ASSERT_EQ(m.output().state(), State::sending) << m.output().status().toStdString();
    EXPECT_EQ(m.stageStatusText(), u"Sending to Stage Message"_s);
    const QString text = StageMessageText::makeText(
        m.snapshotForTimer(service, clock.now()), clock.now(), StageMessageText::Format::countdown);
    EXPECT_EQ(stage.message(), text);
    EXPECT_EQ(m.stageTimerID(), service);
    EXPECT_TRUE(m.guardian().isSessionOpen());
    EXPECT_EQ(childProcesses("Vigilo").size(), 1);
    EXPECT_TRUE(keepAwake.isHeld());
    EXPECT_EQ(defaults.string(Keys::port), QString::number(stage.port()));

    runCoroutine(m.stopSending());
    EXPECT_EQ(m.output().state(), State::stopped);
    EXPECT_EQ(stage.message(), u"Welcome"_s);
    EXPECT_FALSE(m.guardian().isSessionOpen());
    EXPECT_FALSE(keepAwake.isHeld());

    // The clean pulse lets the watchdog exit without a look at ProPresenter; had the pipe closed
    // without it, the watchdog would have read the Stage Message first.
    const int requests = stage.requests().size();
    ASSERT_TRUE(processEventsUntil([] { return childProcesses("Vigilo").isEmpty(); }));
    EXPECT_EQ(stage.requests().size(), requests);
    EXPECT_EQ(stage.message(), u"Welcome"_s);
}

TEST_F(ModelRoad, AnUndecodableLibrarySetsTheContinuityTextAndItsBytesAreKeptThroughStart)
{
    const QByteArray undecodable = "{\"sources\": [";
    defaults.setData(TimerStore::libraryKey, undecodable);
    VeltraneMacModel &m = makeModel();

    EXPECT_EQ(m.continuityError(),
        u"Automatic service setup could not be saved. "_s + SharedTimerError::description(SharedTimerError::storage));
    EXPECT_FALSE(defaults.boolean(u"mac.planningCenter.upcomingPlans.v1"_s).value_or(false));
    EXPECT_EQ(defaults.data(TimerStore::libraryKey), undecodable);
    EXPECT_TRUE(m.store().saved().sources.isEmpty());

    // Activation saves the (empty) library, keeping the bytes it could not use beside it.
    m.start();
    monitors.last()->push(NetworkPathStatus::satisfied);
    drainEvents();
    EXPECT_EQ(defaults.data(TimerStore::libraryBackupKey), undecodable);
}

TEST_F(ModelRoad, TheRewriteRunsBeforeTheStoreLoadsTheLibrary)
{
    SharedTimerSource planning = planningCenterSource();
    planning.planningCenter->planMode = PlanningCenterPlanMode::fixed;
    planning.planningCenter->serviceTimeMode = PlanningCenterServiceTimeMode::fixed;
    seedSources({planning});
    VeltraneMacModel &m = makeModel();

    EXPECT_EQ(m.continuityError(), std::nullopt);
    EXPECT_EQ(defaults.boolean(u"mac.planningCenter.upcomingPlans.v1"_s), true);
    ASSERT_EQ(m.store().saved().sources.size(), 1);
    EXPECT_EQ(m.store().saved().sources[0].planningCenter->planMode, PlanningCenterPlanMode::automatic);
    EXPECT_EQ(m.store().saved().sources[0].planningCenter->serviceTimeMode, PlanningCenterServiceTimeMode::automatic);
}

} // namespace
