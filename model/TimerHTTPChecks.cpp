/*
 * Turns a response body into JSON and spots answers that report their own failure.
 */
#include "model/TimerHTTPChecks.h"

#include "platform/Json.h"

using namespace Qt::StringLiterals;

namespace veltrane {

QJsonValue parseJSONDocument(QByteArrayView body)
{
    QJsonValue value = json::parse(body);
    if (!value.isObject() && !value.isArray())
        throw json::DecodingError(u"expected an object or an array at the top level"_s);
    return value;
}

bool reportsFailure(const QJsonObject &object)
{
    // toBool() is also false for a missing or non-Boolean value, hence the isBool() test first.
    const auto isFalse = [](const QJsonValue &value) { return value.isBool() && !value.toBool(); };
    return isFalse(object.value(u"ok")) || isFalse(object.value(u"success"));
}

} // namespace veltrane
