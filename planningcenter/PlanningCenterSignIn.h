#pragma once

#include "planningcenter/PlanningCenterAuthorization.h"
#include "platform/Date.h"
#include "platform/SharedTask.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

class Clock;
class PlanningCenterAccount;
class PlanningCenterCallbacks;
class URLOpener;

// One interactive Planning Center sign-in at a time, in the user's own browser: `start` opens the
// authorize URL of a fresh attempt, the redirect comes back as a callback URL forwarded to the
// running instance, and the account exchanges its code. An attempt ends by its callback,
// `cancel` or the time limit; the browser gives no event when the user closes its tab.
//
// `attempt` changes at every start and cancel, so a callback or exchange of an earlier attempt
// changes nothing. A callback is taken only while the attempt waits for its browser; callback
// URLs and codes are never logged. Main thread only.
class PlanningCenterSignIn final : public QObject {
    Q_OBJECT

public:
    // How long an attempt waits for its callback, on the continuous clock.
    static constexpr Duration timeLimit {300};
    static inline const QString timedOutText = QStringLiteral("Sign-in timed out. Start again when ready.");

    struct Environment {
        URLOpener &links;
        Clock &clock;
        PlanningCenterCallbacks &callbacks;
    };

    explicit PlanningCenterSignIn(Environment environment, QObject *parent = nullptr);
    // Abandons a running attempt.
    ~PlanningCenterSignIn() override;

    // A sign-in is in progress (waiting for the browser, or exchanging the code).
    bool working() const { return m_working; }
    // The text of the last failure.
    const std::optional<QString> &error() const { return m_error; }
    // Replaced by every start and cancel.
    QUuid attempt() const { return m_attempt; }
    // True while the attempt waits for its callback.
    bool browsing() const { return m_browsing.has_value(); }

    // Begins a sign-in for `account`, which must outlive the attempt or the object. Does nothing
    // while working; never throws (failures end up in `error`).
    void start(PlanningCenterAccount &account);
    // Abandons the current attempt without a text.
    void cancel();
    // The browser's redirect for the waiting attempt; dropped at any other moment.
    void handleCompletion(const QString &callbackURL);

Q_SIGNALS:
    // After working or error changed.
    void changed();

private:
    struct Browsing {
        QPointer<PlanningCenterAccount> account;
        PlanningCenterAuthorization authorization;
    };

    void finish(std::optional<QString> error);
    // Ends the attempt without telling anyone; true when one was working.
    bool abandon();

    Environment m_environment;
    bool m_working = false;
    std::optional<QString> m_error;
    // The attempt waiting for its browser (the session).
    std::optional<Browsing> m_browsing;
    // The code exchange.
    SharedTask<void> m_task;
    // The time limit.
    SharedTask<void> m_deadline;
    QUuid m_attempt = QUuid::createUuid();
};

} // namespace veltrane
