/*
 * Runs a browser sign-in as a small state machine: start opens the authorize URL and arms the time
 * limit, handleCompletion turns the callback into a code exchange, and finish records the outcome.
 * While m_working is true, a set m_browsing means waiting for the browser and an empty one means
 * exchanging. abandon replaces the attempt id, so an exchange that resumes late finds a different
 * id and leaves the newer state alone.
 */
#include "planningcenter/PlanningCenterSignIn.h"

#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterCallbacks.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/Clock.h"
#include "platform/DescribedError.h"
#include "platform/URLOpener.h"

#include <QUrl>

namespace veltrane {

PlanningCenterSignIn::PlanningCenterSignIn(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
{
    connect(
        &m_environment.callbacks, &PlanningCenterCallbacks::received, this, &PlanningCenterSignIn::handleCompletion);
}

PlanningCenterSignIn::~PlanningCenterSignIn()
{
    // Both coroutines hold this object through a QPointer, so one that resumes after destruction
    // finds null and returns without touching members.
    m_task.cancel();
    m_deadline.cancel();
}

void PlanningCenterSignIn::start(PlanningCenterAccount &account)
{
    if (m_working)
        return;
    m_error.reset();
    // Kept in an optional so that it can be built inside the try block and still be used after it.
    std::optional<PlanningCenterAuthorization> authorization;
    try {
        authorization.emplace(account.configuration());
    } catch (const DescribedError &failure) {
        m_error = failure.errorDescription();
        Q_EMIT changed();
        return;
    }
    m_attempt = QUuid::createUuid();
    m_working = true;
    const QUrl url(authorization->url.absoluteString(), QUrl::StrictMode);
    if (!m_environment.links.open(url)) {
        m_working = false;
        m_error = PlanningCenterError::description(PlanningCenterError::network);
        Q_EMIT changed();
        return;
    }
    m_browsing = Browsing {&account, std::move(*authorization)};
    // Limits only the wait for the browser: handleCompletion cancels it before the exchange
    // begins. The clock is captured beside self because the object may be gone when the sleep
    // ends.
    m_deadline = SharedTask<void>::start(
        [self = QPointer(this), &clock = m_environment.clock](CancellationToken token) -> QCoro::Task<void> {
            co_await clock.sleep(timeLimit, token);
            if (!self || token.isCancelled())
                co_return;
            // Ended and described before anyone hears of it: a slot may start again.
            self->abandon();
            self->m_error = timedOutText;
            Q_EMIT self->changed();
        });
    Q_EMIT changed();
}

void PlanningCenterSignIn::cancel()
{
    // An idle cancel emits nothing and keeps the text of an earlier failure.
    if (abandon())
        Q_EMIT changed();
}

bool PlanningCenterSignIn::abandon()
{
    m_attempt = QUuid::createUuid();
    m_browsing.reset();
    m_task.cancel();
    m_task = {};
    m_deadline.cancel();
    m_deadline = {};
    const bool wasWorking = m_working;
    m_working = false;
    return wasWorking;
}

void PlanningCenterSignIn::handleCompletion(const QString &callbackURL)
{
    // During the exchange m_working is still true but m_browsing is empty, so a second callback
    // for the same attempt is dropped here.
    if (!m_working || !m_browsing)
        return;
    Browsing browsing = std::move(*m_browsing);
    m_browsing.reset();
    m_deadline.cancel();
    m_deadline = {};
    if (!browsing.account) {
        finish(PlanningCenterError::description(PlanningCenterError::canceled));
        return;
    }
    m_task = SharedTask<void>::start([self = QPointer(this), attempt = m_attempt, browsing = std::move(browsing),
                                         callbackURL](CancellationToken token) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            if (!browsing.account)
                throw PlanningCenterError(PlanningCenterError::canceled);
            co_await browsing.account->completeSignIn(browsing.authorization, callbackURL, token);
        } catch (const DescribedError &error) {
            failure = error.errorDescription();
        } catch (const Cancelled &) {
            // Nothing is reported, because whoever cancelled the task has already settled the
            // state.
            co_return;
        } catch (...) {
            failure = PlanningCenterError::description(PlanningCenterError::network);
        }
        // The id is compared as well as the token, so an exchange from before a cancel and restart
        // cannot end the new attempt.
        if (!self || self->m_attempt != attempt || token.isCancelled())
            co_return;
        // Cleared before finish emits changed, since a connected slot may call start again at
        // once.
        self->m_task = {};
        self->finish(std::move(failure));
    });
}

void PlanningCenterSignIn::finish(std::optional<QString> error)
{
    m_working = false;
    m_error = std::move(error);
    Q_EMIT changed();
}

} // namespace veltrane
