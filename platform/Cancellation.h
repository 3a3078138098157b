#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace veltrane {

// The one error a cancelled wait, sleep or request ends with.
class Cancelled : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

namespace detail {
struct CancellationState;
}

// Unregisters its handler when destroyed. Move-only.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id);
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    ~CancellationRegistration();

    void reset();

private:
    std::weak_ptr<detail::CancellationState> m_state;
    std::uint64_t m_id = 0;
};

// Read side of a cancellation. A default token is never cancelled. Main thread only.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    void throwIfCancelled() const;

    // Calls `handler` on the main thread's event loop after cancel(), once, unless the
    // registration was dropped first. Handlers never run inside cancel() itself, so whoever
    // cancels is never re-entered by the work it stops.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> handler) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<detail::CancellationState> m_state;
};

// Write side: cancel() marks the token at once and wakes its waiters from the event loop.
// Copies share one state.
class CancellationSource {
public:
    CancellationSource();
    // A source that is also cancelled when `parent` is.
    static CancellationSource linkedTo(const CancellationToken &parent);

    CancellationToken token() const;
    void cancel() const;
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

namespace detail {
struct CancellationState : std::enable_shared_from_this<CancellationState> {
    bool cancelled = false;
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, std::function<void()>> handlers;
    CancellationRegistration parentLink;
};
} // namespace detail

} // namespace veltrane
