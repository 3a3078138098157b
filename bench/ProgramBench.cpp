#include "bench/ProgramBench.h"

#include "bench/BenchFigures.h"
#include "bench/ProcessUsage.h"
#include "bench/ServerBench.h"
#include "bench/StandInThread.h"
#include "bench/StoreRig.h"

#include "model/SharedTimerProvider.h"
#include "tests/support/FakeTimerConnection.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace veltrane::bench {

namespace {

// The line the program and the bare window print on stderr once their first window is shown,
// when VELTRANE_REPORT_FIRST_WINDOW is set.
constexpr QByteArrayView firstWindowLine = "first window shown";

constexpr seconds settle = 5s;
// The main window's nearby-source search runs once after it is first shown (again only when it is
// activated later), for about half a minute: the steady figures are taken after it.
constexpr seconds startPhase = 40s;

// When the steady sample starts, after the first window: so that it ends at the start phase's end,
// and never before the sample of the start phase ends.
milliseconds steadyFrom(milliseconds window)
{
    return std::max<milliseconds>(startPhase - window, settle + window);
}

// A child process started with a fresh home, the offscreen platform and the first-window report.
class Launched {
public:
    Launched(const QString &executable, const QStringList &arguments, const QString &home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"VELTRANE_REPORT_FIRST_WINDOW"_s, u"1"_s);
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
        environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
        // Its own single-instance folder: never handed to another running copy.
        environment.insert(u"XDG_RUNTIME_DIR"_s, home + u"/runtime"_s);
        QDir(home).mkpath(u"runtime"_s);
        QFile::setPermissions(
            home + u"/runtime"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_errors += m_process.readAllStandardError();
            if (!m_shownAfter && m_errors.contains(firstWindowLine))
                m_shownAfter = double(m_started.nsecsElapsed()) / 1e6;
            // Only the report is looked for: the rest need not pile up.
            if (m_errors.size() > 65536)
                m_errors = m_errors.right(4096);
        });
        m_started.start();
        m_process.start(executable, arguments);
    }

    ~Launched() { stop(); }

    Launched(const Launched &) = delete;
    Launched &operator=(const Launched &) = delete;

    // Milliseconds from the start to the first window; none if not within 30 s.
    std::optional<double> waitForWindow()
    {
        runUntil([this] { return m_shownAfter.has_value() || m_process.state() == QProcess::NotRunning; }, 30s);
        return m_shownAfter;
    }

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Asks it to quit (SIGTERM, as a session ending does), then ends it after 10 s.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!runUntil([this] { return m_process.state() == QProcess::NotRunning; }, 10s)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QElapsedTimer m_started;
    QByteArray m_errors;
    std::optional<double> m_shownAfter;
};

struct Sample {
    double cpuPercent = 0;
    qint64 residentKiB = 0;
};

// CPU over `window` (percent of one core) and the resident memory at its end.
Sample sample(const Launched &launched, milliseconds window)
{
    const Usage before = usageOfTree(launched.pid());
    QElapsedTimer wall;
    wall.start();
    runFor(window);
    const Usage after = usageOfTree(launched.pid());
    return {100.0 * double((after.cpu - before.cpu).count()) / double(wall.nsecsElapsed()), after.residentKiB};
}

enum class Output { stageMessage, html };

struct Configuration {
    QString label;
    int proPresenters = 0;
    int ontimes = 0;
    int timersPerProPresenter = 0;
    Output output = Output::stageMessage;
};

// A fresh home whose settings hold a library of the stand-ins' sources and the stage output.
void prepareHome(const QString &home, const StandInThread &standIns, Output output)
{
    const QString settingsPath = home + u"/config/Veltrane/Veltrane.conf"_s;
    QDir().mkpath(QFileInfo(settingsPath).path());
    testing::FakeTimerConnectionFactory connections;
    StoreRig rig(settingsPath);
    rig.store = rig.makeStore(connections.factory());
    int number = 0;
    for (const QString &endpoint : standIns.proPresenterEndpoints())
        rig.add(SharedTimerProvider::proPresenter, endpoint, u"ProPresenter %1"_s.arg(++number));
    number = 0;
    for (const QString &endpoint : standIns.ontimeEndpoints())
        rig.add(SharedTimerProvider::ontime, endpoint, u"Ontime %1"_s.arg(++number));
    // The model's stage output key.
    rig.settings.setString(u"mac.stage.output"_s, output == Output::html ? u"html"_s : u"stageMessage"_s);
    // The library's one-off rewrite for upcoming plans, done, as in a user's settings from their
    // first start with it on: without the flag every start measured here would run it again.
    rig.settings.setBoolean(u"mac.planningCenter.upcomingPlans.v1"_s, true);
    rig.store.reset();
    rig.settings.sync();
}

QString kibText(qint64 kib)
{
    return u"%1 MB"_s.arg(double(kib) / 1024.0, 0, 'f', 1);
}

} // namespace

bool measureProgram(const QString &program, const QString &self, milliseconds window)
{
    QTemporaryDir homes;
    int homeCount = 0;
    const auto freshHome = [&] {
        const QString home = homes.filePath(QString::number(++homeCount));
        QDir().mkpath(home);
        return home;
    };

    // The bare window: start time (median of three) and its usage over the window.
    QList<double> bareStarts;
    Sample bare;
    for (int run = 0; run < 3; ++run) {
        Launched launched(self, {u"--bare-window"_s}, freshHome());
        const std::optional<double> shown = launched.waitForWindow();
        if (!shown) {
            std::fprintf(stderr, "the bare window did not show\n");
            return false;
        }
        bareStarts.append(*shown);
        if (run == 0) {
            // At the same time after its first window as the program's steady sample.
            runFor(steadyFrom(window));
            bare = sample(launched, window);
        }
    }
    printNote(u"bare Widgets window: %1 of a core, %2 resident, first window after %3"_s.arg(
        percentText(bare.cpuPercent), kibText(bare.residentKiB), millisecondsText(percentile(bareStarts, 0.5))));

    const QList<Configuration> configurations {
        {u"0 sources, Stage Message"_s, 0, 0, 0, Output::stageMessage},
        {u"20 sources, Stage Message"_s, 10, 10, 0, Output::stageMessage},
        {u"20 sources, HTML overlay"_s, 10, 10, 0, Output::html},
        {u"32 sources, Stage Message"_s, 16, 16, 0, Output::stageMessage},
        {u"32 sources x 64 timers, Stage Message"_s, 16, 16, 64, Output::stageMessage},
    };
    bool ok = true;
    QList<double> programStarts;
    for (const Configuration &configuration : configurations) {
        StandInThread standIns(configuration.proPresenters, configuration.ontimes, configuration.timersPerProPresenter);
        const QString home = freshHome();
        prepareHome(home, standIns, configuration.output);
        standIns.startPushing();
        Launched launched(program, {}, home);
        const std::optional<double> shown = launched.waitForWindow();
        if (!shown) {
            std::fprintf(stderr, "%s: the program's window did not show\n", qPrintable(configuration.label));
            ok = false;
            continue;
        }
        programStarts.append(*shown);
        runFor(settle);
        const Sample starting = sample(launched, window);
        runFor(steadyFrom(window) - settle - window);
        const Sample measured = sample(launched, window);
        if (!launched.running()) {
            std::fprintf(stderr, "%s: the program ended during the window\n", qPrintable(configuration.label));
            ok = false;
            continue;
        }
        const double above = measured.cpuPercent - bare.cpuPercent;
        const double memory = double(measured.residentKiB) / double(bare.residentKiB);
        std::optional<double> cpuGoal;
        std::optional<double> memoryGoal;
        if (configuration.proPresenters == 10) {
            cpuGoal = 1;
            memoryGoal = configuration.output == Output::html ? 2.5 : 2;
        } else if (configuration.timersPerProPresenter > 0) {
            cpuGoal = 10;
            memoryGoal = 3;
        } else if (configuration.proPresenters == 16) {
            cpuGoal = 2;
        }
        printFigure(u"program CPU above bare window, "_s + configuration.label,
            u"+"_s + percentText(above) + u" of a core"_s,
            cpuGoal ? u"<= +%1 %"_s.arg(*cpuGoal, 0, 'f', 2) : u"(none)"_s,
            cpuGoal ? std::optional<bool>(above <= *cpuGoal) : std::nullopt);
        printFigure(u"program RSS / bare window, "_s + configuration.label, ratioText(memory),
            memoryGoal ? u"<= %1 x"_s.arg(*memoryGoal, 0, 'f', 2) : u"(none)"_s,
            memoryGoal ? std::optional<bool>(memory <= *memoryGoal) : std::nullopt);
        printNote(u"program %1 of a core, %2 resident (itself and what it started), first window after %3; "
                  u"%4 s to %5 s after it; during the start phase (%6 s to %7 s, the nearby search running): "
                  u"%8 of a core, %9 resident"_s
                      .arg(percentText(measured.cpuPercent), kibText(measured.residentKiB), millisecondsText(*shown))
                      .arg(duration_cast<seconds>(steadyFrom(window)).count())
                      .arg(duration_cast<seconds>(steadyFrom(window) + window).count())
                      .arg(settle.count())
                      .arg(duration_cast<seconds>(settle + window).count())
                      .arg(percentText(starting.cpuPercent), kibText(starting.residentKiB)));
        if (configuration.output == Output::html)
            measureServers(launched.pid());
        launched.stop();
    }
    if (!programStarts.isEmpty()) {
        const double ratio = percentile(programStarts, 0.5) / percentile(bareStarts, 0.5);
        printFigure(u"start to first window / bare window"_s, ratioText(ratio), u"<= 2.00 x"_s, ratio <= 2.0);
        printNote(u"median of the program's %1 starts above %2, of the bare window's 3: %3"_s.arg(
            QString::number(programStarts.size()), millisecondsText(percentile(programStarts, 0.5)),
            millisecondsText(percentile(bareStarts, 0.5))));
    }
    return ok;
}

int runBareWindow(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(1040, 700);
    window.show();
    if (qEnvironmentVariableIsSet("VELTRANE_REPORT_FIRST_WINDOW"))
        QTimer::singleShot(0, [] { std::fprintf(stderr, "%s\n", firstWindowLine.data()); });
    return QApplication::exec();
}

} // namespace veltrane::bench
