#pragma once

#include "platform/DescribedError.h"

#include <QHashFunctions>
#include <QString>

namespace veltrane {

// The errors of all Resi Studio code, each with the text the interface shows. The source
// connection maps them onto SharedTimerError before a Resi source reports a failure.
class ResiStudioError : public DescribedError {
public:
    enum class Case {
        signIn,
        rejected,
        response,
        network,
        denied,
        account,
        canceled,
    };
    using enum Case;

    explicit ResiStudioError(Case code);

    Case code() const { return m_code; }

    // The text the interface shows for a case.
    static QString description(Case code);

    bool operator==(const ResiStudioError &other) const { return m_code == other.m_code; }

private:
    Case m_code;
};

inline size_t qHash(ResiStudioError::Case code, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(code), seed);
}

} // namespace veltrane
