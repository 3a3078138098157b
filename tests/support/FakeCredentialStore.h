#pragma once

#include "model/SharedTimerError.h"
#include "platform/WaitPoint.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

namespace veltrane::testing {

// A credential store in memory behind `Storing` (an account's store interface, whose load, save
// and remove take and give `Credential`). Each operation can be made to fail with
// SharedTimerError::storage, changing nothing, as the keychain stores do. Every call answers at
// once, on the caller's turn, unless the store is held: then every call waits for release(), as
// calls to a slow keychain do.
template <typename Storing, typename Credential> class FakeCredentialStore : public Storing {
public:
    QCoro::Task<std::optional<Credential>> load() override
    {
        co_await waitWhileHeld();
        if (failLoad)
            throw SharedTimerError(SharedTimerError::Case::storage);
        // A copy: QCoro's co_return of a member would move it out of the store.
        co_return std::optional<Credential>(stored);
    }

    QCoro::Task<void> save(Credential credential) override
    {
        co_await waitWhileHeld();
        ++m_saveCount;
        refuse(credential);
        if (failSave)
            throw SharedTimerError(SharedTimerError::Case::storage);
        stored = credential;
        co_return;
    }

    QCoro::Task<void> remove() override
    {
        co_await waitWhileHeld();
        ++m_removeCount;
        if (failRemove)
            throw SharedTimerError(SharedTimerError::Case::storage);
        stored.reset();
        co_return;
    }

    // Lets every held call go on, against what the store holds now.
    void release()
    {
        for (const Waker &held : std::exchange(m_held, {}))
            held.wake();
    }

    std::optional<Credential> stored;
    bool hold = false;
    bool failLoad = false;
    bool failSave = false;
    bool failRemove = false;

    int saveCount() const { return m_saveCount; }
    int removeCount() const { return m_removeCount; }

protected:
    // Throws for a credential the real store would refuse before touching the keychain.
    virtual void refuse(const Credential &) const { }

private:
    QCoro::Task<void> waitWhileHeld()
    {
        if (!hold)
            co_return;
        WaitPoint wait;
        m_held.push_back(wait.waker());
        co_await wait;
    }

    int m_saveCount = 0;
    int m_removeCount = 0;
    std::vector<Waker> m_held;
};

} // namespace veltrane::testing
