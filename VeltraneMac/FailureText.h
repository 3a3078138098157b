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

} // namespace veltrane
