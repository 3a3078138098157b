#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"

#include <QHash>
#include <QLatin1StringView>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltrane {

// Paces requests to outside services: a caller takes one token before it sends, and each key
// (a host, or a whole service) has a bucket that refills at a fixed rate up to a fixed capacity.
// A fresh or long-idle key allows `capacity` requests at once, then one per 1 / `rate` seconds.
//
// Main thread only. Each check-and-take runs without suspending, so callers never interleave
// inside it and are looked at in the order they arrive; a waiting caller holds nothing while it
// sleeps, so other callers, for its key or others, are served meanwhile. Waiters are not queued:
// whoever checks first after a refill takes the token, and a waiter gives up after 12 s.
class TimerRequestBudget {
public:
    struct Limits {
        double capacity; // most tokens a bucket holds; a new key starts full
        double rate; // tokens added per second
    };

    // The limits of the application's three budgets (ClockAndBudgets holds one of each per
    // process): cloud requests that carry a bearer token (keyed by host), the Planning Center
    // client and the Resi Studio transport (one key each).
    static constexpr Limits sharedLimits {8, 4.0 / 3.0};
    static constexpr Limits planningCenterLimits {6, 3};
    static constexpr Limits resiStudioLimits {4, 1};
    static constexpr QLatin1StringView planningCenterKey {"planning-center-services"};
    static constexpr QLatin1StringView resiStudioKey {"resi-studio"};

    // Tokens are counted on the clock's uptime; waits sleep on its continuous time. The clock
    // must outlive the budget and every acquire() on it.
    TimerRequestBudget(Limits limits, Clock &clock);
    TimerRequestBudget(const TimerRequestBudget &) = delete;
    TimerRequestBudget &operator=(const TimerRequestBudget &) = delete;

    double capacity() const { return m_state->limits.capacity; }
    double rate() const { return m_state->limits.rate; }

    // Returns once a token of `key`'s bucket has been taken. Throws SharedTimerError(rateLimited)
    // when none can be had: at once when `wait` is false, else once a check finds 12 s have
    // passed since the call (so within 13 s). Throws Cancelled when `token` is cancelled, checked
    // before every look at the bucket, so a cancelled caller never takes a token. A waiting call
    // keeps the buckets alive, so the budget may go away before its callers do.
    QCoro::Task<void> acquire(QString key, bool wait, CancellationToken token = {});

private:
    struct Bucket {
        double tokens; // left after the last take
        double updated; // uptime in seconds at that take
    };

    struct State {
        Limits limits;
        Clock &clock;
        QHash<QString, Bucket> buckets; // written only by a take; never removed
    };

    static QCoro::Task<void> run(std::shared_ptr<State> state, QString key, bool wait, CancellationToken token);

    std::shared_ptr<State> m_state;
};

} // namespace veltrane
