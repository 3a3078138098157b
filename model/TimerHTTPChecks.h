#pragma once

#include "platform/Date.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>

// What TimerReadHTTP and TimerHTTP judge alike.
namespace veltrane {

// Every timer request's own idle time-out; the session's shorter limits still apply.
inline constexpr Duration timerRequestTimeout {60};

// A JSON document: an object or an array (a bare string, number, Boolean or null is refused, as
// is anything that is not JSON). Throws json::DecodingError.
QJsonValue parseJSONDocument(QByteArrayView body);

// The source says the call failed: its "ok", or else its "success", holds the Boolean false.
// Any other value there (true, 0, "false") says nothing.
bool reportsFailure(const QJsonObject &object);

} // namespace veltrane
