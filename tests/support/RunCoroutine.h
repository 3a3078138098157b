#pragma once

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace veltrane::testing {

// Thrown when a coroutine under test did not finish in real time: a hang, not a slow test.
class CoroutineTimedOut : public std::runtime_error {
public:
    CoroutineTimedOut()
        : std::runtime_error("coroutine did not finish in time")
    {
    }
};

namespace detail {
template <typename T> struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template <typename T> QCoro::Task<void> complete(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->result = true;
        } else {
            outcome->result = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}
} // namespace detail

// A coroutine left running while the test moves the clock or the peers: whether it is done, and
// its result or error, kept as soon as it ends.
template <typename T> using CoroutineOutcome = detail::Outcome<T>;

// Starts `task` without waiting for it; the outcome fills in when it ends.
template <typename T> std::shared_ptr<CoroutineOutcome<T>> startCoroutine(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<CoroutineOutcome<T>>();
    detail::complete<T>(std::move(task), outcome);
    return outcome;
}

// Runs the event loop until `task` finishes and returns its result or rethrows its error.
// The limit is a real-time guard against hangs; tests never wait it out on purpose.
template <typename T> T runCoroutine(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::complete<T>(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(limit, &loop, [&loop] { loop.quit(); });
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done)
        throw CoroutineTimedOut();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->result);
}

} // namespace veltrane::testing
