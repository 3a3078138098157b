#pragma once

#include "planningcenter/PlanningCenterTransport.h"
#include "platform/Clock.h"
#include "platform/HTTPSession.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringView>

namespace veltrane {

// The application's road to Planning Center: refuses every request outside a short allow-list
// before anything is sent, then sends it on a session of its own (no redirects, cookies, cache
// or proxy; 6 s idle, 8 s for the whole exchange; bodies over 2,000,000 bytes are cut off while
// they download). TLS is always verified. Main thread only; several sends may run at once.
class PlanningCenterURLTransport final : public PlanningCenterTransport {
public:
    static constexpr qint64 bodySizeLimit = 2'000'000;

    // `host` is the one API host requests may name (build::planningCenterHost in the
    // application). `trustedAuthorities` stays empty outside tests: servers are then verified
    // against the system's trust store. `clock` must outlive the transport.
    explicit PlanningCenterURLTransport(
        Clock &clock, QString host = defaultHost(), QList<QSslCertificate> trustedAuthorities = {});

    // Throws PlanningCenterError::state for a refused request (nothing is sent), ::response for a
    // body over the limit, and the session's error (HTTPError, Cancelled) unchanged otherwise.
    // Every status, 3xx included, is a result.
    QCoro::Task<PlanningCenterHTTPResult> send(HTTPRequest request) override;

    // In this order: scheme exactly "https", exactly `host`, no port or 443, no user or password,
    // then GET on "/services/v2" or below "/services/v2/", or POST on exactly "/oauth/token".
    static bool isAllowed(const HTTPRequest &request, QStringView host);

    static QString defaultHost();

private:
    Clock &m_clock;
    QString m_host;
    HTTPSession m_session;
};

} // namespace veltrane
