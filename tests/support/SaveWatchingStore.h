#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veltrane::testing {

// A credential store (an account's store interface, whose load, save and remove take and give
// `Credential`) that passes every call on to `inner` and calls `beforeSave` as each save begins,
// before the inner store is asked: so a test can hold the keychain's answers from the moment an
// account starts saving.
template <typename Storing, typename Credential> class SaveWatchingStore final : public Storing {
public:
    explicit SaveWatchingStore(std::shared_ptr<Storing> inner)
        : m_inner(std::move(inner))
    {
    }

    QCoro::Task<std::optional<Credential>> load() override { return m_inner->load(); }

    QCoro::Task<void> save(Credential credential) override
    {
        ++saves;
        if (beforeSave)
            beforeSave();
        return m_inner->save(std::move(credential));
    }

    QCoro::Task<void> remove() override { return m_inner->remove(); }

    std::function<void()> beforeSave;
    int saves = 0;

private:
    std::shared_ptr<Storing> m_inner;
};

// Runs `task` to its end, whatever it ends with: for work whose result a test does not judge.
template <typename T> QCoro::Task<void> endingAnyway(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace veltrane::testing
