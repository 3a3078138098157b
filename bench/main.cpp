// The store's performance in real time: CPU of live sources, push-to-change latency, the
// library's save and load, and snapshots, each printed beside its goal as a ratio to a bare
// baseline measured in the same run. Run inside the private network namespace:
//   bash scripts/bench.sh [window seconds]
#include "bench/BenchFigures.h"
#include "bench/StandInThread.h"

#include "model/ClockAndBudgets.h"
#include "model/TimerHTTP.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "model/TimerStore.h"
#include "platform/FileSettingsStore.h"
#include "platform/QueuedWorkAtExit.h"
#include "platform/UUIDText.h"
#include "readers/LiveTimerConnection.h"
#include "readers/ProviderConnection.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/FakeTimerConnection.h"
#include "tests/support/FakeTimerSecretStore.h"
#include "tests/support/MakeReading.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>

using namespace veltrane;
using namespace veltrane::bench;
using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace {

constexpr int proPresenterCount = 10;
constexpr int ontimeCount = 10;
constexpr int pushCount = 1000;
constexpr int bigSourceCount = 20;
constexpr int readingsPerBigSource = 50;

class NoPlanningCenterAccount final : public PlanningCenterAccountState {
public:
    bool signedIn() const override { return false; }
    QUuid revision() const override { return {}; }
    std::optional<QString> credentialOrganizationID() const override { return std::nullopt; }
};

// A store over real settings in a temporary folder, inactive until activate().
struct StoreRig {
    QTemporaryDir folder;
    FileSettingsStore settings {folder.filePath(u"Veltrane.conf"_s), SystemClock::shared()};
    testing::FakeTimerSecretStore secrets;
    testing::FakeNetworkPathMonitorFactory monitors;
    NoPlanningCenterAccount account;
    std::unique_ptr<TimerStore> store;

    std::unique_ptr<TimerStore> makeStore(TimerConnectionFactory factory)
    {
        return std::make_unique<TimerStore>(
            settings, secrets, std::move(factory), SystemClock::shared(), monitors.factory(),
            [] { return QList<DiscoveryIPv4Interface>(); }, account,
            [] { return std::shared_ptr<PlanningCenterServiceTypeSource>(); });
    }

    QUuid add(SharedTimerProvider provider, const QString &endpoint, const QString &name)
    {
        TimerStore::SourceForm form;
        form.provider = provider;
        form.endpoint = endpoint;
        form.name = name;
        return store->saveSourceWithoutKey(form);
    }

    void activate()
    {
        store->setActive(true);
        monitors.last()->push(NetworkPathStatus::satisfied);
    }
};

void runFor(milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `condition` holds, looking every 20 ms; false after `limit`.
bool runUntil(const std::function<bool()> &condition, milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (milliseconds(elapsed.elapsed()) > limit)
            return false;
        runFor(20ms);
    }
    return true;
}

double percentOfACore(nanoseconds cpu, nanoseconds wall)
{
    return 100.0 * double(cpu.count()) / double(wall.count());
}

QString percentText(double value)
{
    return u"%1 %"_s.arg(value, 0, 'f', 2);
}

QString ratioText(double value)
{
    return u"%1 x"_s.arg(value, 0, 'f', 2);
}

QString millisecondsText(double value)
{
    return u"%1 ms"_s.arg(value, 0, 'f', value < 10 ? 3 : 1);
}

// CPU of the process over `window` while the event loop runs, less what `excluded` reports for
// the same window; percent of one core.
double cpuOverWindow(milliseconds window, const std::function<nanoseconds()> &excluded)
{
    const nanoseconds cpuBefore = processCPUTime();
    const nanoseconds excludedBefore = excluded();
    QElapsedTimer wall;
    wall.start();
    runFor(window);
    const nanoseconds elapsed(wall.nsecsElapsed());
    return percentOfACore((processCPUTime() - cpuBefore) - (excluded() - excludedBefore), elapsed);
}

// 20 live sources through the real readers: CPU over the window, then push -> changed() latency.
bool measureLiveSources(milliseconds window, double bareLoop)
{
    StandInThread standIns(proPresenterCount, ontimeCount);
    ClockAndBudgets budgets(SystemClock::shared());
    StoreRig rig;
    rig.store = rig.makeStore([&rig, &budgets](const SharedTimerSource &source) -> std::shared_ptr<TimerConnection> {
        Clock &clock = SystemClock::shared();
        if (source.provider == SharedTimerProvider::ontime) {
            return std::make_shared<LiveTimerConnection>(
                source, &rig.secrets, std::make_shared<TimerHTTP>(makeTimerSession(clock), budgets.shared), clock);
        }
        return std::make_shared<ProviderConnection>(source, &rig.secrets,
            std::make_shared<TimerReadHTTP>(makeTimerSession(clock)), nullptr, nullptr, CompanionReaderFactory(),
            clock);
    });
    const QStringList proPresenters = standIns.proPresenterEndpoints();
    for (qsizetype i = 0; i < proPresenters.size(); ++i)
        rig.add(SharedTimerProvider::proPresenter, proPresenters.at(i), u"ProPresenter %1"_s.arg(i + 1));
    QList<QUuid> ontimeIDs;
    const QStringList ontimes = standIns.ontimeEndpoints();
    for (qsizetype i = 0; i < ontimes.size(); ++i)
        ontimeIDs.append(rig.add(SharedTimerProvider::ontime, ontimes.at(i), u"Ontime %1"_s.arg(i + 1)));

    TimerStore &store = *rig.store;
    standIns.startPushing();
    rig.activate();
    const qsizetype sourceCount = proPresenterCount + ontimeCount;
    const bool live = runUntil(
        [&] {
            return store.connections().size() == sourceCount && store.saved().readings.size() == 50
                && std::all_of(store.connections().cbegin(), store.connections().cend(),
                    [](SourceConnection state) { return state == SourceConnection::live; });
        },
        20s);
    if (!live) {
        std::fprintf(stderr, "the 20 sources did not all go live with 50 readings (%d readings)\n",
            int(store.saved().readings.size()));
        return false;
    }
    runFor(2s); // every source through a few rounds before the window opens

    const double withSources = cpuOverWindow(window, [&] { return standIns.cpuTime(); });
    const double above = withSources - bareLoop;
    printFigure(u"CPU, 20 live sources, above the bare loop"_s, u"+"_s + percentText(above) + u" of a core"_s,
        u"<= +0.50 %"_s, above <= 0.5);
    printNote(u"bare event loop %1, with 20 sources %2 (stand-ins' own thread excluded)"_s.arg(
        percentText(bareLoop), percentText(withSources)));

    // Pushes one at a time, round-robin over the Ontime sources, 10 ms after the previous one was
    // seen; ProPresenter keeps polling.
    standIns.stopPushing();
    runFor(1500ms);
    QList<double> latencies;
    int lost = 0;
    for (int push = 0; push < pushCount; ++push) {
        const int index = push % ontimeCount;
        const QUuid sourceID = ontimeIDs.at(index);
        const double seconds = 100000 + push;
        QEventLoop loop;
        std::optional<steady_clock::time_point> seenAt;
        QObject::connect(&store, &TimerStore::changed, &loop, [&] {
            const steady_clock::time_point now = steady_clock::now();
            for (const SharedTimerReading &reading : store.saved().readings) {
                if (reading.sourceID == sourceID && reading.timerID == u"current"_s && reading.seconds == seconds) {
                    seenAt = now;
                    loop.quit();
                    return;
                }
            }
        });
        QTimer::singleShot(2s, &loop, &QEventLoop::quit);
        standIns.push(index, seconds);
        loop.exec();
        if (seenAt)
            latencies.append(double(duration_cast<nanoseconds>(*seenAt - standIns.lastPushTime()).count()) / 1e6);
        else
            ++lost;
        runFor(10ms);
    }
    const double p50 = percentile(latencies, 0.5);
    const double p99 = percentile(latencies, 0.99);
    printFigure(u"push -> changed(), 20 sources, p50"_s, millisecondsText(p50));
    printFigure(u"push -> changed(), 20 sources, p99"_s, millisecondsText(p99), u"<= 2 ms"_s, p99 <= 2.0);
    printNote(u"%1 pushes, %2 not seen within 2 s"_s.arg(pushCount).arg(lost));
    rig.store.reset();
    return lost == 0;
}

// A library of 20 sources and 1,000 readings like ProPresenter's, delivered through fake connections: save, load and
// snapshots against bare JSON work and a copy of the readings.
bool measureLibrary()
{
    testing::FakeTimerConnectionFactory connections;
    StoreRig rig;
    rig.store = rig.makeStore(connections.factory());
    TimerStore &store = *rig.store;
    QList<QUuid> ids;
    for (int i = 0; i < bigSourceCount; ++i) {
        ids.append(rig.add(
            SharedTimerProvider::proPresenter, u"http://192.168.77.6:%1"_s.arg(20000 + i), u"Hall %1"_s.arg(i + 1)));
    }
    rig.activate();
    const Date now = SystemClock::shared().now();
    for (int i = 0; i < bigSourceCount; ++i) {
        QList<SharedTimerReading> readings;
        for (int r = 0; r < readingsPerBigSource; ++r) {
            SharedTimerReading reading
                = testing::makeReading(ids.at(i), uuidText(QUuid::createUuid()), 60.0 * (r + 1), now);
            reading.title = u"Countdown %1 of hall %2"_s.arg(r + 1).arg(i + 1);
            // What a ProPresenter countdown offers: they take part in the control token.
            reading.capabilities = {SharedTimerAction::start, SharedTimerAction::stop, SharedTimerAction::reset};
            readings.append(reading);
        }
        connections.latest(ids.at(i))->deliver(readings);
    }
    const qsizetype readingCount = store.saved().readings.size();
    if (readingCount != bigSourceCount * readingsPerBigSource) {
        std::fprintf(stderr, "the library holds %d readings, not 1,000\n", int(readingCount));
        return false;
    }

    const int runs = 15;
    const QJsonObject json = store.saved().toJSON();
    QByteArray encoded;
    const MedianPair save = medianMilliseconds(
        runs, [&] { encoded = QJsonDocument(json).toJson(QJsonDocument::Compact); },
        [&] { store.saveLibrary(SettingsSave::coalesced); });
    printFigure(u"library save / bare encode"_s, ratioText(save.ratio()), u"<= 1.50 x"_s, save.ratio() <= 1.5);
    printNote(
        u"saveLibrary() %1, QJsonDocument encode %2 (%3 readings, %4 KB of JSON)"_s.arg(millisecondsText(save.work),
            millisecondsText(save.baseline), QString::number(readingCount), QString::number(encoded.size() / 1024)));

    qsizetype sink = 0;
    std::unique_ptr<TimerStore> loaded;
    qsizetype loadedReadings = 0;
    const MedianPair load = medianMilliseconds(
        runs, [&] { sink += QJsonDocument::fromJson(encoded).object().size(); },
        [&] { loaded = rig.makeStore(connections.factory()); },
        [&] {
            loadedReadings = loaded->saved().readings.size();
            loaded.reset();
        });
    printFigure(u"library load / bare decode"_s, ratioText(load.ratio()), u"(none)"_s);
    printNote(u"a new TimerStore %1 (%2 readings loaded), QJsonDocument decode %3"_s.arg(
        millisecondsText(load.work), QString::number(loadedReadings), millisecondsText(load.baseline)));

    const MedianPair snapshots = medianMilliseconds(
        51,
        [&] {
            QList<SharedTimerReading> readings = store.saved().readings;
            readings.detach();
            sink += readings.size();
        },
        [&] { sink += store.snapshots().size(); });
    printFigure(u"snapshots() / copy, 1,000 readings"_s, ratioText(snapshots.ratio()), u"<= 2.50 x"_s,
        snapshots.ratio() <= 2.5);
    printNote(u"snapshots() %1 (%2 snapshots), copying the readings %3"_s.arg(millisecondsText(snapshots.work),
        QString::number(store.snapshots().size()), millisecondsText(snapshots.baseline)));
    return sink > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Each measure's stores cancel their work as they end; delivered at exit, so no coroutine
    // frame is left behind.
    const QueuedWorkAtExit queuedWorkAtExit;
    const QStringList arguments = application.arguments();
    const milliseconds window = seconds(arguments.size() > 1 ? arguments.at(1).toInt() : 15);
    if (window <= 0s) {
        std::fprintf(stderr, "usage: veltrane_bench [CPU window in seconds, default 15]\n");
        return 2;
    }
    try {
        std::printf(
            "Veltrane store benchmark: real time, CPU windows of %d s\n", int(duration_cast<seconds>(window).count()));
        std::printf("%-44s %-30s %-14s %s\n", "measure", "figure", "goal", "");
        const double bareLoop = cpuOverWindow(window, [] { return nanoseconds(0); });
        bool ok = measureLiveSources(window, bareLoop);
        ok = measureLibrary() && ok;
        return ok ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
