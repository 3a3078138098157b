#pragma once

#include "tests/support/StubRouteServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

namespace veltrane::testing {

// The five read-only paths of ProPresenter's Network API that the timer reader uses, answered
// from the fixture files in tests/readers/fixtures/propresenter, each body followed by
// "\r\n\r\n" as ProPresenter sends it:
//   /v1/timers, /v1/timers/current, /version, /v1/timer/video_countdown,
//   /v1/transport/presentation/current
// Any other path is 404. Bodies, scripted answers and the request log are StubRouteServer's.
class ProPresenterStandIn final : public StubRouteServer {
public:
    static constexpr const char *timersPath = "/v1/timers";
    static constexpr const char *currentPath = "/v1/timers/current";
    static constexpr const char *versionPath = "/version";
    static constexpr const char *videoPath = "/v1/timer/video_countdown";
    static constexpr const char *transportPath = "/v1/transport/presentation/current";

    explicit ProPresenterStandIn(const QHostAddress &address, quint16 port = 0);

    // A fixture file's bytes ("timers.json").
    static QByteArray fixture(const QString &name);
    // A JSON text as ProPresenter sends it: trimmed, then "\r\n\r\n".
    static QByteArray asSent(const QByteArray &json);
};

} // namespace veltrane::testing
