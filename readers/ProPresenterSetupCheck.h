#pragma once

#include "platform/Clock.h"
#include "platform/HTTPSession.h"
#include "platform/SharedTask.h"
#include "platform/URL.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class TimerReadHTTP;

// Checks, before a ProPresenter source is saved, that a typed address and port reach
// ProPresenter's Network API: tries each candidate endpoint with the same two timer requests and
// decoding the connection uses, and publishes one line for the form. Remembers the endpoint of
// its last success so that saving needs no second probe.
//
// Main thread only; one check at a time (a new check cancels the previous one). A slot of the
// signals that end a check may start another check or delete the object; from the signals that
// check() and cancel() emit themselves, delete it with deleteLater(). Its own session
// gives up sooner than the connections' (2 s idle, 3 s per request), so a check of two
// candidates ends within about 6 s.
class ProPresenterSetupCheck final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checking READ isChecking NOTIFY checkingChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)

public:
    // `clock` runs the session's time-outs and the name resolution's wait; it must outlive the
    // object and its checks.
    explicit ProPresenterSetupCheck(Clock &clock, QObject *parent = nullptr);
    ~ProPresenterSetupCheck() override;

    bool isChecking() const { return m_checking; }
    const std::optional<QString> &message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }

    // Returns at once; the result arrives through checking, message and, on success, onConnected
    // with the endpoint that answered.
    void check(QString input, QString port, std::function<void(URL)> onConnected = {});
    // Stops a running check and clears everything.
    void cancel();
    // The endpoint of the last success when both texts are exactly those it was checked with.
    std::optional<URL> cachedEndpoint(const QString &input, const QString &port) const;

    // The probe session's limits.
    static HTTPSession::Configuration probeSessionConfiguration();
    // The number of timers one candidate reports; throws what went wrong.
    static QCoro::Task<int> probe(
        URL candidate, std::shared_ptr<TimerReadHTTP> http, Clock *clock, CancellationToken token);

Q_SIGNALS:
    void checkingChanged();
    void messageChanged();

private:
    struct LastResult {
        QString input;
        QString port;
        URL endpoint;
    };

    static QCoro::Task<void> run(QPointer<ProPresenterSetupCheck> check, QList<URL> candidates, QString input,
        QString port, std::function<void(URL)> onConnected, Clock *clock, CancellationToken token);

    // Ends a run: sets the whole result first, then emits. False when a slot started another
    // check or deleted the object, so the run must touch nothing more.
    static bool finishRun(QPointer<ProPresenterSetupCheck> check, const CancellationToken &token, QString message,
        std::optional<LastResult> result);

    void setChecking(bool checking);
    void setMessage(std::optional<QString> message);

    Clock &m_clock;
    bool m_checking = false;
    std::optional<QString> m_message;
    SharedTask<void> m_task;
    std::optional<LastResult> m_lastResult;
};

} // namespace veltrane
