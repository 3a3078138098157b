#pragma once

#include "platform/DescribedError.h"

#include <QHashFunctions>
#include <QString>

namespace veltrane {

// The error vocabulary of all Stage Message code: the stage client, the publisher, the
// watchdog supervisor and the watchdog program. errorDescription() is the text users see.
class StageMessageError : public DescribedError {
public:
    enum class Case {
        port,
        response,
        changed,
        acknowledgement,
        unavailable,
    };
    using enum Case;

    explicit StageMessageError(Case code);

    Case code() const { return m_code; }

    // The text the interface shows for a case.
    static QString description(Case code);

    bool operator==(const StageMessageError &other) const { return m_code == other.m_code; }

private:
    Case m_code;
};

inline size_t qHash(StageMessageError::Case code, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(code), seed);
}

inline size_t qHash(const StageMessageError &error, size_t seed = 0) noexcept
{
    return qHash(error.code(), seed);
}

} // namespace veltrane
