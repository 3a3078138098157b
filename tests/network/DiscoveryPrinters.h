/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they have to stay in the
 * namespace of the types they print.
 */
#pragma once

// Readable failure messages for discovery's records.

#include "network/TimerDiscoveryTarget.h"
#include "network/TimerSourceMatch.h"

#include <ostream>

namespace veltrane {

inline void PrintTo(const TimerDiscoveryTarget &target, std::ostream *os)
{
    *os << rawValue(target.provider).toStdString() << ' ' << target.endpoint.absoluteString().toStdString();
    if (target.fallbackEndpoint)
        *os << " (fallback " << target.fallbackEndpoint->absoluteString().toStdString() << ')';
}

// A match without a computer name shows "-" in its place, as in "<id> / -".
inline void PrintTo(const TimerSourceMatch &match, std::ostream *os)
{
    *os << match.id().toStdString() << " / " << match.computerName.value_or(QStringLiteral("-")).toStdString();
}

} // namespace veltrane
