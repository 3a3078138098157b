#pragma once

#include "platform/DescribedError.h"

#include <QString>

#include <exception>

namespace veltrane {

// The text a form shows for a failed step: the error's own description, else what it says.
inline QString failureText(const std::exception &failure)
{
    if (const auto *described = dynamic_cast<const DescribedError *>(&failure))
        return described->errorDescription();
    return QString::fromUtf8(failure.what());
}

} // namespace veltrane
