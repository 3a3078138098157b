/*
 * Turns a caught exception into one text for a form, taking the most specific text that applies.
 */
#include "VeltraneMac/FailureText.h"

#include "platform/HTTPError.h"

#include <QLoggingCategory>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(logFailure, "veltrane.app")

} // namespace

QString failureText(const std::exception &failure, const QString &response, const std::optional<QString> &connection)
{
    // Tested first, so a DescribedError returns its own text without being logged.
    if (const auto *described = dynamic_cast<const DescribedError *>(&failure))
        return described->errorDescription();
    qCWarning(logFailure) << "A step failed:" << failure.what();
    if (connection && dynamic_cast<const HTTPError *>(&failure))
        return *connection;
    return response;
}

} // namespace veltrane
