/*
 * Drives a real Chromium over the DevTools protocol, with JSON messages on one WebSocket. start()
 * launches the process and connects, open() then makes a page with its clock paused, and
 * advance(), evaluate() and screenshot() work on that page. They all go through call(), which
 * sends a command and runs the event loop until receive() has queued the reply with its ID. Events
 * arriving meanwhile are turned into page messages or counted, so a call can also collect output
 * of the page.
 */
#include "tests/support/HeadlessChromium.h"

#include "tests/support/StubEvents.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {

namespace {

// A guard against a hung browser, never a delay a passing test waits out.
constexpr std::chrono::seconds replyLimit(20);

QString describeArguments(const QJsonArray &arguments)
{
    QStringList parts;
    for (const QJsonValue &argument : arguments) {
        const QJsonObject object = argument.toObject();
        // Plain values come with "value", while objects usually have just a "description". So
        // console.log("n", 3) ends up as "log: n 3".
        parts.append(object.contains(u"value"_s) ? object.value(u"value"_s).toVariant().toString()
                                                 : object.value(u"description"_s).toString());
    }
    return parts.join(u' ');
}

} // namespace

HeadlessChromium::HeadlessChromium()
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &HeadlessChromium::receive);
}

HeadlessChromium::~HeadlessChromium()
{
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        // A polite close lets the browser end its child processes itself; the wait then gives it
        // up to five seconds. This is a browser command, so it carries no page session.
        call(u"Browser.close"_s, {}, false);
        m_process.waitForFinished(5000);
    }
    // QProcess kills and reaps what is left.
}

bool HeadlessChromium::start()
{
    const QString program = QStandardPaths::findExecutable(u"chromium"_s);
    if (program.isEmpty()) {
        m_failure = u"chromium is not installed (scripts/install-deps.sh installs it)"_s;
        return false;
    }
    if (!m_profile.isValid()) {
        m_failure = u"no folder for the browser profile"_s;
        return false;
    }
    m_process.setProgram(program);
    // Port 0 lets Chromium pick a free port, so parallel runs do not collide. The chosen port is
    // read from the profile folder below, which is why the profile must be this run's own.
    m_process.setArguments({u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s, u"--no-first-run"_s,
        u"--disable-background-networking"_s, u"--disable-component-update"_s, u"--disable-sync"_s,
        u"--disable-dev-shm-usage"_s, u"--hide-scrollbars"_s, u"--mute-audio"_s,
        u"--user-data-dir="_s + m_profile.path(), u"--remote-debugging-address=127.0.0.1"_s,
        u"--remote-debugging-port=0"_s, u"about:blank"_s});
    // Its log is about the desktop it does not have (D-Bus, power); the page's own messages come
    // through DevTools.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_failure = u"chromium did not start: "_s + m_process.errorString();
        return false;
    }

    // Chromium writes the port and the browser's path here once DevTools listens.
    const QString portFile = m_profile.filePath(u"DevToolsActivePort"_s);
    QStringList lines;
    // The file may be absent or half written at first, so it is read again until both lines are
    // there. The wait also ends when the process has exited, instead of running to the limit.
    processEventsUntil(
        [&] {
            QFile file(portFile);
            if (file.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            return lines.size() >= 2 || m_process.state() == QProcess::NotRunning;
        },
        replyLimit);
    if (lines.size() < 2) {
        m_failure = u"chromium opened no DevTools port"_s;
        return false;
    }
    m_socket.open(QUrl(u"ws://127.0.0.1:"_s + lines[0] + lines[1]));
    processEventsUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, replyLimit);
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        m_failure = u"no DevTools connection: "_s + m_socket.errorString();
        return false;
    }
    return true;
}

bool HeadlessChromium::open(const QString &url, const PageOptions &options)
{
    // One page at a time: an earlier one would go on polling.
    if (!m_targetID.isEmpty())
        call(u"Target.closeTarget"_s, {{u"targetId"_s, m_targetID}}, false);
    // The page starts blank, so that the settings below are in place before the wanted URL loads.
    const auto target = call(u"Target.createTarget"_s, {{u"url"_s, u"about:blank"_s}}, false);
    if (!target)
        return false;
    m_targetID = target->value(u"targetId"_s).toString();
    const auto attached = call(
        u"Target.attachToTarget"_s, {{u"targetId"_s, target->value(u"targetId"_s)}, {u"flatten"_s, true}}, false);
    if (!attached)
        return false;
    // With "flatten", page commands share the browser's socket and are told apart by this ID,
    // which call() adds unless inPage is false.
    m_sessionID = attached->value(u"sessionId"_s).toString();
    // Cleared before the domains are enabled, so the messages kept are those of the new page.
    m_messages.clear();
    const QJsonObject media {{u"name"_s, u"prefers-reduced-motion"_s},
        {u"value"_s, options.reducedMotion ? u"reduce"_s : u"no-preference"_s}};
    // The order matters: message reporting, viewport, media setting and paused clock must all hold
    // before Page.navigate, or the page's first scripts could run without them. The chain stops at
    // the first command that fails, and m_failure then names it.
    return call(u"Runtime.enable"_s) && call(u"Log.enable"_s) && call(u"Page.enable"_s)
        && call(u"Emulation.setDeviceMetricsOverride"_s,
            {{u"width"_s, options.viewport.width()}, {u"height"_s, options.viewport.height()},
                {u"deviceScaleFactor"_s, 1}, {u"mobile"_s, false}})
        && call(u"Emulation.setEmulatedMedia"_s, {{u"features"_s, QJsonArray {media}}})
        && call(u"Emulation.setVirtualTimePolicy"_s, {{u"policy"_s, u"pause"_s}})
        && call(u"Page.navigate"_s, {{u"url"_s, url}});
}

bool HeadlessChromium::advance(std::chrono::milliseconds duration, Requests requests)
{
    // Read before the command is sent, because the expiry event can arrive while call() is still
    // waiting for the reply. Read afterwards, the count would already include it and the wait
    // below would run to its limit.
    const int before = m_budgetsExpired;
    // With holdTime the page's clock stands still while a fetch is pending, so a slow answer uses
    // up none of the budget; otherwise the clock runs on regardless.
    const QString policy = requests == Requests::holdTime ? u"pauseIfNetworkFetchesPending"_s : u"advance"_s;
    if (!call(u"Emulation.setVirtualTimePolicy"_s, {{u"policy"_s, policy}, {u"budget"_s, double(duration.count())}}))
        return false;
    return processEventsUntil([&] { return m_budgetsExpired > before; }, replyLimit);
}

QJsonValue HeadlessChromium::evaluate(const QString &expression)
{
    // returnByValue brings objects and arrays back as JSON instead of as a handle into the page.
    const auto result = call(u"Runtime.evaluate"_s, {{u"expression"_s, expression}, {u"returnByValue"_s, true}});
    if (!result)
        return QJsonValue::Undefined;
    // A script that throws still gets a normal protocol reply, so call() does not see it as a
    // failure. The details go to the page messages.
    if (result->contains(u"exceptionDetails"_s)) {
        m_messages.append(u"evaluate: "_s + QString::fromUtf8(QJsonDocument(*result).toJson()));
        return QJsonValue::Undefined;
    }
    return result->value(u"result"_s).toObject().value(u"value"_s);
}

QByteArray HeadlessChromium::screenshot()
{
    const auto result = call(u"Page.captureScreenshot"_s, {{u"format"_s, u"png"_s}});
    return result ? QByteArray::fromBase64(result->value(u"data"_s).toString().toLatin1()) : QByteArray();
}

std::optional<QJsonObject> HeadlessChromium::call(const QString &method, const QJsonObject &params, bool inPage)
{
    // IDs are not reused, so a reply can be matched to its command whatever else arrives in
    // between.
    const int id = m_nextID++;
    QJsonObject message {{u"id"_s, id}, {u"method"_s, method}, {u"params"_s, params}};
    if (inPage)
        message.insert(u"sessionId"_s, m_sessionID);
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));

    std::optional<QJsonObject> reply;
    processEventsUntil(
        [&] {
            // receive() fills this list while the event loop runs; replies with other IDs are left
            // in it.
            for (qsizetype i = 0; i < m_replies.size(); ++i) {
                if (m_replies[i].value(u"id"_s).toInt() == id) {
                    reply = m_replies.takeAt(i);
                    return true;
                }
            }
            // A lost connection ends the wait at once, and the missing reply is then reported as a
            // failure.
            return m_socket.state() != QAbstractSocket::ConnectedState;
        },
        replyLimit);
    if (!reply) {
        m_failure = method + u": no reply"_s;
        return std::nullopt;
    }
    if (reply->contains(u"error"_s)) {
        m_failure = method + u": "_s + QString::fromUtf8(QJsonDocument(reply->value(u"error"_s).toObject()).toJson());
        return std::nullopt;
    }
    return reply->value(u"result"_s).toObject();
}

void HeadlessChromium::receive(const QString &text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    // Only replies carry an ID. What follows handles events, and those of other kinds are ignored.
    if (message.contains(u"id"_s)) {
        m_replies.append(message);
        return;
    }
    const QString method = message.value(u"method"_s).toString();
    const QJsonObject params = message.value(u"params"_s).toObject();
    // Counted and not kept as a flag, so advance() can tell a new expiry from earlier ones.
    if (method == u"Emulation.virtualTimeBudgetExpired") {
        ++m_budgetsExpired;
    } else if (method == u"Runtime.consoleAPICalled") {
        m_messages.append(
            params.value(u"type"_s).toString() + u": "_s + describeArguments(params.value(u"args"_s).toArray()));
    } else if (method == u"Log.entryAdded") {
        const QJsonObject entry = params.value(u"entry"_s).toObject();
        m_messages.append(entry.value(u"level"_s).toString() + u": "_s + entry.value(u"text"_s).toString());
    } else if (method == u"Runtime.exceptionThrown") {
        const QJsonObject details = params.value(u"exceptionDetails"_s).toObject();
        m_messages.append(
            u"exception: "_s + details.value(u"exception"_s).toObject().value(u"description"_s).toString());
    }
}

} // namespace veltrane::testing
