#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUrl>

#include <optional>
#include <utility>

namespace veltrane {

using HTTPHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One outgoing request of HTTPSession. Headers go out as given (a repeated name is joined
// with ", "); a body is sent only when not empty.
struct HTTPRequest {
    QUrl url;
    QByteArray method = "GET";
    HTTPHeaders headers {}; // the empty braces let callers write just {url}
    QByteArray body {};
    // This request's own idle time-out; the session's time-outs still bound it.
    std::optional<Duration> timeout {};
};

// Whatever the server answered, whatever its status: 3xx, 4xx and 5xx are answers too.
struct HTTPResponse {
    int statusCode = 0;
    HTTPHeaders headers {};
    QByteArray body {};

    // The value of the first header of that name, compared without regard to case; empty when
    // there is none.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers) {
            if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

} // namespace veltrane
