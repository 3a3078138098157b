#pragma once

#include "platform/DescribedError.h"

#include <QHashFunctions>
#include <QString>

namespace veltrane {

// The errors of all Planning Center code, each with the text the interface shows. The source
// connection maps them onto SharedTimerError before a Planning Center source reports a failure.
class PlanningCenterError : public DescribedError {
public:
    enum class Case {
        setup,
        signedOut,
        canceled,
        state,
        response,
        denied,
        network,
        rateLimited,
        accountChanged,
    };
    using enum Case;

    explicit PlanningCenterError(Case code);

    Case code() const { return m_code; }

    // The text the interface shows for a case.
    static QString description(Case code);

    bool operator==(const PlanningCenterError &other) const { return m_code == other.m_code; }

private:
    Case m_code;
};

inline size_t qHash(PlanningCenterError::Case code, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(code), seed);
}

} // namespace veltrane
