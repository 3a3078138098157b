#pragma once

#include "model/SharedTimerError.h"

#include <optional>

namespace veltrane::testing {

// A credential store in memory behind `Storing` (an account's store interface, whose load, save
// and remove take and give `Credential`). Each operation can be made to fail with
// SharedTimerError::storage, changing nothing, as the keychain stores do.
template <typename Storing, typename Credential> class FakeCredentialStore : public Storing {
public:
    std::optional<Credential> load() override
    {
        if (failLoad)
            throw SharedTimerError(SharedTimerError::Case::storage);
        return stored;
    }

    void save(const Credential &credential) override
    {
        ++m_saveCount;
        refuse(credential);
        if (failSave)
            throw SharedTimerError(SharedTimerError::Case::storage);
        stored = credential;
    }

    void remove() override
    {
        ++m_removeCount;
        if (failRemove)
            throw SharedTimerError(SharedTimerError::Case::storage);
        stored.reset();
    }

    std::optional<Credential> stored;
    bool failLoad = false;
    bool failSave = false;
    bool failRemove = false;

    int saveCount() const { return m_saveCount; }
    int removeCount() const { return m_removeCount; }

protected:
    // Throws for a credential the real store would refuse before touching the keychain.
    virtual void refuse(const Credential &) const { }

private:
    int m_saveCount = 0;
    int m_removeCount = 0;
};

} // namespace veltrane::testing
