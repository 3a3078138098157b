#pragma once

#include "platform/DescribedError.h"

#include <QHashFunctions>
#include <QString>

namespace veltrane {

// The one error vocabulary for timer sources. Planning Center and Resi errors are mapped onto it
// before a connection reports them; the store shows errorDescription() as the source's error text.
class SharedTimerError : public DescribedError {
public:
    enum class Case {
        address,
        response,
        connection,
        authentication,
        unsupported,
        storage,
        rateLimited,
        permission,
        stale,
    };
    using enum Case;

    explicit SharedTimerError(Case code);

    Case code() const { return m_code; }

    // The text the interface shows for a case.
    static QString description(Case code);

    bool operator==(const SharedTimerError &other) const { return m_code == other.m_code; }

private:
    Case m_code;
};

inline size_t qHash(SharedTimerError::Case code, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(code), seed);
}

inline size_t qHash(const SharedTimerError &error, size_t seed = 0) noexcept
{
    return qHash(error.code(), seed);
}

} // namespace veltrane
