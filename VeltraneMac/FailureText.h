#pragma once

#include "platform/DescribedError.h"

#include <QString>

#include <exception>
#include <optional>

namespace veltrane {

// The text a form shows for a failed step: the error's own description when it is one of ours.
// Any other error (a decoder's or a transport's) shows as the operation's failure: `connection`
// for a transport error when the operation has such a text, else `response`; its detail goes to
// the log only, since it is not written for users.
QString failureText(
    const std::exception &failure, const QString &response, const std::optional<QString> &connection = std::nullopt);

// The text a source form shows for a failed request to a cloud service whose errors are
// `ServiceError` (with its `network` and `response` cases). A form has no last reading to fall
// back on, so an unreachable service (its `network` case or a transport's error) reads in the
// form's own words, `unreachable`, rather than the source's; its other cases keep their texts.
template <typename ServiceError> QString serviceFailureText(const std::exception &failure, const QString &unreachable)
{
    if (const auto *service = dynamic_cast<const ServiceError *>(&failure);
        service && service->code() == ServiceError::network)
        return unreachable;
    return failureText(failure, ServiceError::description(ServiceError::response), unreachable);
}

} // namespace veltrane
