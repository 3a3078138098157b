/*
 * Compares the HTTP throughput of a running program's sharing feed and overlay routes with that of
 * nginx serving the same bodies. measureServers() first fetches one answer per route, and those
 * bodies become the files of a temporary Nginx object. wrk then loads the program's route and
 * nginx's copy in turn, and the ratio of the two rates is the printed figure. The CPU of the
 * program's process tree is sampled around the program's own run. A missing tool or a route that
 * does not answer 200 ends the measurement with a note and no figures.
 */
#include "bench/ServerBench.h"

#include "bench/BenchFigures.h"
#include "bench/ProcessUsage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace veltrane::bench {

namespace {

// nginx beside the program's servers, inside the namespace, on a loopback address as they are
// measured on: the system reuses a closing connection's port at once only towards a loopback
// address, and on a 192.168.77.x one nginx's third run found no free port (about 500 requests/s)
// after the runs before it.
const QString nginxAddress = u"127.0.0.9"_s;
constexpr quint16 nginxPort = 8089;
// The length of one wrk run; the time allowed for wrk to exit is derived from it as well.
constexpr int serverSeconds = 4;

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
    // The request asks the server to close, so the loop normally ends at the disconnect; a server
    // that keeps the connection open ends it after 2 s of silence instead.
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    // Takes whatever is still buffered when the last wait returns false.
    answer += socket.readAll();
    return answer;
}

QByteArray bodyOf(const QByteArray &answer)
{
    // The first blank line ends the headers, and 4 is the length of that separator. For "HTTP/1.1
    // 200 OK\r\n\r\nhi" the separator is at 15, so the body starts at 19. An answer without it
    // gives an empty body.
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
    // wrk gets its 4 s of load plus 10 s of grace, 14 s in all, before it is killed. A wrk that
    // could not start is NotRunning at once and falls through to the missing rate below.
    if (!runUntil([&] { return wrk.state() == QProcess::NotRunning; }, seconds(serverSeconds + 10))) {
        wrk.kill();
        wrk.waitForFinished(2000);
        return std::nullopt;
    }
    const QString output = QString::fromUtf8(wrk.readAll());
    const QRegularExpressionMatch rate = QRegularExpression(u"Requests/sec:\\s+([0-9.]+)"_s).match(output);
    if (!rate.hasMatch())
        return std::nullopt;
    // Answers with an error status do not void the rate: they are reported in a note and the rate
    // is still returned.
    const QRegularExpressionMatch errors = QRegularExpression(u"Non-2xx or 3xx responses: (\\d+)"_s).match(output);
    if (errors.hasMatch())
        printNote(u"%1: %2 answers were not 200"_s.arg(url, errors.captured(1)));
    return rate.captured(1).toDouble();
}

// nginx on a test address, serving `files` (name -> bytes) with keep-alive off, one worker;
// stopped with the object.
class Nginx {
public:
    // Writes the files and a configuration into a temporary folder, starts nginx on them and waits
    // until it is up. Any early return leaves m_ready false, so the caller must ask ready() before
    // using the address.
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
        // With the daemon off, nginx stays the direct child of m_process, so its state can be
        // watched and the destructor's signal reaches the master. The pid file, error log and
        // temporary paths all point into the prefix, which keeps the run apart from any nginx
        // installed on the system.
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
        // Closing flushes the buffered text, so nginx reads a complete configuration.
        configuration.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(u"nginx"_s, {u"-p"_s, prefix, u"-c"_s, prefix + u"/nginx.conf"_s});
        // nginx writes its pid file once it listens.
        const QString pidFile = prefix + u"/nginx.pid"_s;
        // An early exit ends the wait without using up the 15 s; the second check of the state
        // then tells that exit from a real start.
        m_ready = runUntil([&] { return m_process.state() == QProcess::NotRunning || QFile::exists(pidFile); }, 15s)
            && m_process.state() == QProcess::Running;
        if (!m_ready) {
            // The log is read here because the folder goes with the object.
            QFile log(prefix + u"/error.log"_s);
            const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
            std::fprintf(stderr, "nginx did not start (%s): %s%s\n", qPrintable(m_process.errorString()),
                m_process.readAll().constData(), logged.constData());
        }
    }

    ~Nginx()
    {
        // Covers both an nginx that was never started and one that has already exited.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // SIGTERM lets the master stop its worker; the kill is for one that has not gone after 5
        // s.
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
    // Declared before m_process and so destroyed after it: the folder outlives the nginx that
    // serves from it.
    QTemporaryDir m_folder;
    QProcess m_process;
    bool m_ready = false;
};

} // namespace

// Works in three steps: wait for the feed, take the three bodies, then measure route by route. The
// program must stay running throughout, as both its servers and its CPU time are read.
void measureServers(qint64 pid)
{
    if (QStandardPaths::findExecutable(u"nginx"_s).isEmpty() || QStandardPaths::findExecutable(u"wrk"_s).isEmpty()) {
        printNote(u"servers not measured: nginx or wrk is not installed (scripts/bench.sh installs them)"_s);
        return;
    }
    const QString loopback = u"127.0.0.1"_s;
    // Sharing starts once the sources have countdowns.
    QByteArray feed;
    // The result of the wait is not needed: feed keeps the last answer, and the check below
    // decides by its status line.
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
    // The two sides run one after the other, so they do not compete for the CPU during a
    // measurement.
    for (const Route &route : routes) {
        const Usage before = usageOfTree(pid);
        QElapsedTimer wall;
        wall.start();
        const std::optional<double> ours = requestsPerSecond(route.url);
        // Taken before nginx's run, so that run's time does not dilute the share. 2 s of CPU over
        // 4 s of wall time gives 50; work on several cores can exceed 100.
        const double busy = 100.0 * double((usageOfTree(pid).cpu - before.cpu).count()) / double(wall.nsecsElapsed());
        const std::optional<double> theirs = requestsPerSecond(nginxBase + route.nginxFile);
        // A failure on either side leaves no ratio; it is printed as a missed goal and the next
        // route is still tried.
        if (!ours || !theirs) {
            printFigure(route.label + u" requests/s / nginx"_s, u"(wrk failed)"_s, u">= 0.70 x"_s, false);
            continue;
        }
        // 9000 against nginx's 12000 requests/s gives 0.75, which meets the goal.
        const double ratio = *ours / *theirs;
        printFigure(route.label + u" requests/s / nginx"_s, ratioText(ratio), u">= 0.70 x"_s, ratio >= 0.7);
        printNote(u"%1 requests/s (the program at %2 of a core) against nginx's %3, one request per connection, "
                  u"wrk -t2 -c8 for %4 s"_s.arg(QString::number(*ours, 'f', 0), percentText(busy),
                      QString::number(*theirs, 'f', 0), QString::number(serverSeconds)));
    }
}

} // namespace veltrane::bench
