#include "bench/ProgramBench.h"

#include "bench/BenchFigures.h"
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
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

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

// Where the overlay and the sharing server listen, and nginx beside them: all inside the
// namespace.
constexpr quint16 overlayPort = 58143;
constexpr quint16 sharingPort = 48920;
const QString nginxAddress = u"192.168.77.9"_s;
constexpr quint16 nginxPort = 8089;

constexpr seconds settle = 5s;
constexpr int serverSeconds = 4;

// CPU time and resident memory of a process and every process it started.
struct Usage {
    nanoseconds cpu {0};
    qint64 residentKiB = 0;
};

Usage usageOfTree(qint64 root)
{
    struct Entry {
        qint64 parent = 0;
        qint64 ticks = 0;
    };
    QHash<qint64, Entry> entries;
    const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + name + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command may hold spaces and parentheses: the fields start after the last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        // From the third field on: ppid is the 4th, utime the 14th and stime the 15th.
        entries.insert(pid, {fields.at(1).toLongLong(), fields.at(11).toLongLong() + fields.at(12).toLongLong()});
    }
    QList<qint64> tree {root};
    for (qsizetype i = 0; i < tree.size(); ++i) {
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            if (entry->parent == tree.at(i))
                tree.append(entry.key());
        }
    }
    Usage usage;
    const double tick = 1e9 / double(sysconf(_SC_CLK_TCK));
    for (qint64 pid : std::as_const(tree)) {
        usage.cpu += nanoseconds(qint64(double(entries.value(pid).ticks) * tick));
        QFile status(u"/proc/"_s + QString::number(pid) + u"/status"_s);
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.residentKiB += line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return usage;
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
    rig.store.reset();
    rig.settings.sync();
}

// One GET with Connection: close; the whole answer, or empty.
QByteArray fetch(const QString &address, quint16 port, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: " + address.toUtf8() + ':' + QByteArray::number(port)
        + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer;
}

QByteArray bodyOf(const QByteArray &answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

// Requests per second of wrk against `url`, one request per connection; none if wrk failed.
std::optional<double> requestsPerSecond(const QString &url)
{
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    wrk.start(u"wrk"_s,
        {u"-t2"_s, u"-c8"_s, u"-d%1s"_s.arg(serverSeconds), u"--timeout"_s, u"2s"_s, u"-H"_s, u"Connection: close"_s,
            url});
    if (!runUntil([&] { return wrk.state() == QProcess::NotRunning; }, seconds(serverSeconds + 10))) {
        wrk.kill();
        wrk.waitForFinished(2000);
        return std::nullopt;
    }
    const QString output = QString::fromUtf8(wrk.readAll());
    const QRegularExpressionMatch rate = QRegularExpression(u"Requests/sec:\\s+([0-9.]+)"_s).match(output);
    if (!rate.hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch errors = QRegularExpression(u"Non-2xx or 3xx responses: (\\d+)"_s).match(output);
    if (errors.hasMatch())
        printNote(u"%1: %2 answers were not 200"_s.arg(url, errors.captured(1)));
    return rate.captured(1).toDouble();
}

// nginx on a test address, serving `files` (name -> bytes) with keep-alive off, one worker;
// stopped with the object.
class Nginx {
public:
    explicit Nginx(const QHash<QString, QByteArray> &files)
    {
        const QString prefix = m_folder.path();
        QDir(prefix).mkpath(u"www"_s);
        QDir(prefix).mkpath(u"temp"_s);
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            QFile out(prefix + u"/www/"_s + file.key());
            if (!out.open(QIODevice::WriteOnly) || out.write(*file) != file->size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
                return;
            }
        }
        QFile configuration(prefix + u"/nginx.conf"_s);
        if (!configuration.open(QIODevice::WriteOnly))
            return;
        configuration.write(uR"(daemon off;
master_process on;
worker_processes 1;
user root;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 256; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path %1/temp;
    proxy_temp_path %1/temp;
    fastcgi_temp_path %1/temp;
    uwsgi_temp_path %1/temp;
    scgi_temp_path %1/temp;
    types { text/html html; application/json json; }
    server {
        listen %2:%3;
        root %1/www;
    }
}
)"_s.arg(prefix, nginxAddress, QString::number(nginxPort))
                                .toUtf8());
        configuration.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(u"nginx"_s, {u"-p"_s, prefix, u"-c"_s, prefix + u"/nginx.conf"_s});
        // nginx writes its pid file once it listens.
        const QString pidFile = prefix + u"/nginx.pid"_s;
        m_ready = runUntil([&] { return m_process.state() == QProcess::NotRunning || QFile::exists(pidFile); }, 15s)
            && m_process.state() == QProcess::Running;
        if (!m_ready) {
            QFile log(prefix + u"/error.log"_s);
            const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
            std::fprintf(stderr, "nginx did not start (%s): %s%s\n", qPrintable(m_process.errorString()),
                m_process.readAll().constData(), logged.constData());
        }
    }

    ~Nginx()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    Nginx(const Nginx &) = delete;
    Nginx &operator=(const Nginx &) = delete;

    bool ready() const { return m_ready; }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    bool m_ready = false;
};

// The two servers of a running program with the HTML overlay on and sharing started, each route
// against nginx serving the bytes of its answer's body.
void measureServers(const Launched &launched)
{
    if (QStandardPaths::findExecutable(u"nginx"_s).isEmpty() || QStandardPaths::findExecutable(u"wrk"_s).isEmpty()) {
        printNote(u"servers not measured: nginx or wrk is not installed (scripts/bench.sh installs them)"_s);
        return;
    }
    const QString loopback = u"127.0.0.1"_s;
    // Sharing starts once the sources have countdowns.
    QByteArray feed;
    runUntil(
        [&] {
            feed = fetch(loopback, sharingPort, "/api/veltrane/v1/timers");
            return feed.startsWith("HTTP/1.1 200");
        },
        20s);
    const QByteArray page = fetch(loopback, overlayPort, "/stage");
    const QByteArray state = fetch(loopback, overlayPort, "/stage/state");
    if (!feed.startsWith("HTTP/1.1 200") || !page.startsWith("HTTP/1.1 200") || !state.startsWith("HTTP/1.1 200")) {
        printNote(u"servers not measured: the feed, the overlay page or its state did not answer 200"_s);
        return;
    }
    const Nginx nginx(
        {{u"feed.json"_s, bodyOf(feed)}, {u"stage.html"_s, bodyOf(page)}, {u"state.json"_s, bodyOf(state)}});
    if (!nginx.ready())
        return;
    const QString nginxBase = u"http://%1:%2/"_s.arg(nginxAddress).arg(nginxPort);
    struct Route {
        QString label;
        QString url;
        QString nginxFile;
    };
    const QList<Route> routes {
        {u"sharing feed"_s, u"http://127.0.0.1:%1/api/veltrane/v1/timers"_s.arg(sharingPort), u"feed.json"_s},
        {u"overlay /stage"_s, u"http://127.0.0.1:%1/stage"_s.arg(overlayPort), u"stage.html"_s},
        {u"overlay /stage/state"_s, u"http://127.0.0.1:%1/stage/state"_s.arg(overlayPort), u"state.json"_s},
    };
    for (const Route &route : routes) {
        const Usage before = usageOfTree(launched.pid());
        QElapsedTimer wall;
        wall.start();
        const std::optional<double> ours = requestsPerSecond(route.url);
        const double busy
            = 100.0 * double((usageOfTree(launched.pid()).cpu - before.cpu).count()) / double(wall.nsecsElapsed());
        const std::optional<double> theirs = requestsPerSecond(nginxBase + route.nginxFile);
        if (!ours || !theirs) {
            printFigure(route.label + u" requests/s / nginx"_s, u"(wrk failed)"_s, u">= 0.70 x"_s, false);
            continue;
        }
        const double ratio = *ours / *theirs;
        printFigure(route.label + u" requests/s / nginx"_s, ratioText(ratio), u">= 0.70 x"_s, ratio >= 0.7);
        printNote(u"%1 requests/s (the program at %2 of a core) against nginx's %3, one request per connection, "
                  u"wrk -t2 -c8 for %4 s"_s.arg(QString::number(*ours, 'f', 0), percentText(busy),
                      QString::number(*theirs, 'f', 0), QString::number(serverSeconds)));
    }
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
            runFor(settle);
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
        printNote(u"program %1 of a core, %2 resident (itself and what it started), first window after %3"_s.arg(
            percentText(measured.cpuPercent), kibText(measured.residentKiB), millisecondsText(*shown)));
        if (configuration.output == Output::html)
            measureServers(launched);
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
