// Performance in real time, each figure printed beside its goal as a ratio to a bare baseline
// measured in the same run: the whole program against a bare Widgets window (CPU, memory, start,
// its two servers against nginx), then the store alone (CPU of live sources, push-to-change
// latency over the running load, the library's save and load, snapshots). Run inside the private
// network namespace:
//   bash scripts/bench.sh [window seconds]
#include "bench/BenchFigures.h"
#include "bench/ProgramBench.h"
#include "bench/StandInThread.h"
#include "bench/StoreRig.h"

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
#include <string_view>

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

double percentOfACore(nanoseconds cpu, nanoseconds wall)
{
    return 100.0 * double(cpu.count()) / double(wall.count());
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

// 20 live sources through the real readers: CPU over the window, then the latency of every push
// of the running load.
bool measureLiveSources(milliseconds window)
{
    StandInThread standIns(proPresenterCount, ontimeCount);
    standIns.startPushing();
    runFor(1s); // every stand-in pushing
    // The bare loop under the same load as the sources' window: the stand-ins run and push (to
    // no one) on their own thread, whose CPU is left out on both sides.
    const double bareLoop = cpuOverWindow(window, [&] { return standIns.cpuTime(); });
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

    // Every push of the running load over a second window, ProPresenter polling on: the moment
    // the store announces a push's value, against the moment the stand-in sent it.
    QHash<QUuid, int> ontimeIndex;
    for (qsizetype i = 0; i < ontimeIDs.size(); ++i)
        ontimeIndex.insert(ontimeIDs.at(i), int(i));
    QHash<std::pair<int, double>, steady_clock::time_point> seen;
    QList<double> lastSeen(ontimeCount, -1);
    const QMetaObject::Connection watch = QObject::connect(&store, &TimerStore::changed, [&] {
        const steady_clock::time_point now = steady_clock::now();
        for (const SharedTimerReading &reading : store.saved().readings) {
            const auto index = ontimeIndex.constFind(reading.sourceID);
            if (index == ontimeIndex.cend() || reading.timerID != u"current"_s || !reading.seconds)
                continue;
            if (*reading.seconds != lastSeen.at(*index)) {
                lastSeen[*index] = *reading.seconds;
                seen.insert({*index, *reading.seconds}, now);
            }
        }
    });
    standIns.takePushes();
    runFor(window);
    const QList<StandInThread::Push> pushes = standIns.takePushes();
    runFor(2s); // the last pushes' way through
    QObject::disconnect(watch);
    QList<double> latencies;
    int lost = 0;
    for (const StandInThread::Push &push : pushes) {
        const auto found = seen.constFind({push.index, push.seconds});
        if (found == seen.cend() || *found < push.sentAt)
            ++lost;
        else
            latencies.append(double(duration_cast<nanoseconds>(*found - push.sentAt).count()) / 1e6);
    }
    const double p50 = percentile(latencies, 0.5);
    const double p99 = percentile(latencies, 0.99);
    printFigure(u"push -> changed(), running load, p50"_s, millisecondsText(p50));
    printFigure(u"push -> changed(), running load, p99"_s, millisecondsText(p99), u"<= 2 ms"_s, p99 <= 2.0);
    printNote(
        u"every push of the 20-source load over the window: %1 pushes, %2 not seen within 2 s"_s.arg(pushes.size())
            .arg(lost));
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
    QList<SharedTimerReading> firstHall;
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
        if (i == 0)
            firstHall = readings;
    }
    const qsizetype readingCount = store.saved().readings.size();
    if (readingCount != bigSourceCount * readingsPerBigSource) {
        std::fprintf(stderr, "the library holds %d readings, not 1,000\n", int(readingCount));
        return false;
    }

    const int runs = 15;
    const QJsonObject json = store.saved().toJSON();
    QByteArray encoded;
    // The save with the file's write that follows it (sync() writes at once and waits for it).
    const MedianPair save = medianMilliseconds(
        runs, [&] { encoded = QJsonDocument(json).toJson(QJsonDocument::Compact); },
        [&] {
            store.saveLibrary(SettingsSave::coalesced);
            rig.settings.sync();
        });
    printFigure(u"library save with its file write / bare encode"_s, ratioText(save.ratio()), u"<= 1.50 x"_s,
        save.ratio() <= 1.5);
    const MedianPair mainThreadSave = medianMilliseconds(
        runs, [&] { encoded = QJsonDocument(json).toJson(QJsonDocument::Compact); },
        [&] { store.saveLibrary(SettingsSave::coalesced); });
    printNote(u"with the write %1, saveLibrary() alone %2 (%3 x), QJsonDocument encode %4 (%5 readings, %6 KB of "
              u"JSON)"_s.arg(millisecondsText(save.work), millisecondsText(mainThreadSave.work),
                  QString::number(mainThreadSave.ratio(), 'f', 2), millisecondsText(save.baseline),
                  QString::number(readingCount), QString::number(encoded.size() / 1024)));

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
        [&] { sink += store.snapshots().size(); },
        // The store keeps its list while nothing changed: a reading changes between turns (untimed),
        // so that every timed call builds the list as after a push.
        [&] {
            firstHall.first().seconds = *firstHall.first().seconds + 1;
            connections.latest(ids.first())->deliver(firstHall);
        });
    printFigure(u"snapshots() / copy, 1,000 readings"_s, ratioText(snapshots.ratio()), u"<= 2.50 x"_s,
        snapshots.ratio() <= 2.5);
    printNote(u"snapshots() %1 (%2 snapshots), copying the readings %3"_s.arg(millisecondsText(snapshots.work),
        QString::number(store.snapshots().size()), millisecondsText(snapshots.baseline)));
    return sink > 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The bare window the program is measured against: the same executable, another role.
    if (argc > 1 && std::string_view(argv[1]) == "--bare-window")
        return runBareWindow(argc, argv);
    QCoreApplication application(argc, argv);
    // Each measure's stores cancel their work as they end; delivered at exit, so no coroutine
    // frame is left behind.
    const QueuedWorkAtExit queuedWorkAtExit;
    QStringList arguments = application.arguments().mid(1);
    QString program;
    if (const qsizetype at = arguments.indexOf(u"--program"_s); at >= 0 && at + 1 < arguments.size()) {
        program = arguments.at(at + 1);
        arguments.remove(at, 2);
    }
    const milliseconds window = seconds(arguments.isEmpty() ? 10 : arguments.first().toInt());
    if (window <= 0s) {
        std::fprintf(stderr, "usage: veltrane_bench [CPU window in seconds, default 10] [--program <veltrane>]\n");
        return 2;
    }
    try {
        std::printf("Veltrane benchmark: real time, windows of %d s, one sample per figure\n",
            int(duration_cast<seconds>(window).count()));
        std::printf("%-48s %-30s %-14s %s\n", "measure", "figure", "goal", "");
        bool ok = true;
        if (!program.isEmpty())
            ok = measureProgram(program, application.applicationFilePath(), window);
        ok = measureLiveSources(window) && ok;
        ok = measureLibrary() && ok;
        return ok ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
