#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

#include <chrono>
#include <optional>

namespace veltrane::testing {

// Debian's headless Chromium driven over the DevTools protocol, to check a page as a person
// would see it: visible text, hidden elements, computed colours and sizes, console messages.
// The page runs on Chromium's virtual time, which moves only when the test says and stands still
// while a request is in flight, so a page's 350 ms poll or 1.5 s blink is checked without waiting
// for real time. The server under test runs in this process: every wait runs the event loop.
//
// Chromium runs with a fresh profile and no background traffic; its DevTools endpoint listens on
// 127.0.0.1 inside the test's network namespace.
class HeadlessChromium final : public QObject {
    Q_OBJECT

public:
    HeadlessChromium();
    ~HeadlessChromium() override;

    // False (with the reason in `failure`) when Chromium is missing or does not start.
    bool start();
    QString failure() const { return m_failure; }

    struct PageOptions {
        QSize viewport {1280, 720};
        // The viewer asks for reduced motion.
        bool reducedMotion = false;
    };
    // Opens `url` in a new tab with its virtual time paused at the start; the page's scripts
    // run as `advance` lets time pass.
    bool open(const QString &url, const PageOptions &options);
    bool open(const QString &url) { return open(url, PageOptions()); }
    enum class Requests {
        // Requests in flight hold virtual time still until they end, so a poll answered by the
        // server in this process completes within the same turn.
        holdTime,
        // Time runs on while a request hangs (for a page's own time-outs).
        letTimeRun,
    };
    // Lets `duration` of the page's virtual time pass.
    bool advance(std::chrono::milliseconds duration, Requests requests = Requests::holdTime);
    // The value of a script expression in the page (JSON-compatible values only).
    QJsonValue evaluate(const QString &expression);
    // A PNG of the viewport.
    QByteArray screenshot();
    // Console output, log entries (content-security-policy reports among them) and uncaught
    // exceptions of the page, as "<level>: <text>".
    QStringList consoleMessages() const { return m_messages; }

private:
    std::optional<QJsonObject> call(const QString &method, const QJsonObject &params = {}, bool inPage = true);
    void receive(const QString &text);

    QProcess m_process;
    QTemporaryDir m_profile;
    QWebSocket m_socket;
    QString m_failure;
    QString m_sessionID;
    QString m_targetID;
    int m_nextID = 1;
    QList<QJsonObject> m_replies;
    QList<QJsonObject> m_events;
    QStringList m_messages;
    int m_budgetsExpired = 0;
};

// One browser for all the tests of a suite: a fixture derives from this over its own base and
// checks in SetUp that `startFailure` is empty.
template <typename Base> class BrowserSuite : public Base {
protected:
    static void SetUpTestSuite()
    {
        browser = new HeadlessChromium;
        if (!browser->start())
            startFailure = browser->failure();
    }
    static void TearDownTestSuite()
    {
        delete browser;
        browser = nullptr;
    }

    static inline HeadlessChromium *browser = nullptr;
    static inline QString startFailure;
};

} // namespace veltrane::testing
