#pragma once

#include "model/IPv4Interfaces.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/OneRequestServer.h"
#include "platform/URL.h"
#include "stage/MacStageOverlay.h"
#include "stage/StageOverlayClock.h"
#include "stage/StageOverlayStyle.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

namespace veltrane {

// The HTML overlay server on port 58143: the overlay page (a Qt resource, served byte for byte)
// and its state JSON, one request per connection. From this machine (127.0.0.1, ::1) under
// "/stage", "/preview" and the two state routes beside them; with network access on, other
// machines on the local network reach "/stage/<access key>" and its state only, with a Host line
// naming one of this machine's private addresses. Everything else is 400, 404, or closed.
//
// A start refused because the port is in use (another process may hold a copy of the last
// listener for a moment: a child forked but not yet exec'd) is tried again every second on the
// clock until it listens, with the start failure's text shown meanwhile; stop() or another
// start() ends the tries. Any other failure is final until the next start.
//
// Main thread only. The snapshot closure is called once per state request; it may stop or
// restart the server.
class MacStageOverlayServer final : public MacStageOverlay {
    Q_OBJECT

public:
    // The state JSON: {"clock": ..., "style": ...}.
    struct Payload {
        StageOverlayClock clock;
        StageOverlayStyle style;

        QJsonObject toJSON() const;
    };

    static constexpr OneRequestServer::Limits limits {24, Duration(3), 4096};
    // Between the tries of a start refused because the port is in use.
    static constexpr Duration retryInterval {1};

    // `accessKey`: the lower-case text of the model's overlay UUID.
    MacStageOverlayServer(QString accessKey, Clock &clock, QObject *parent = nullptr);
    ~MacStageOverlayServer() override;

    bool ready() const override { return m_ready; }
    std::optional<QString> error() const override { return m_error; }
    void setSnapshot(SnapshotClosure snapshot) override;
    void start(bool allowNetwork) override;
    void stop() override;

    QString accessKey() const { return m_accessKey; }
    // Where other machines reach the page: one URL per private IPv4 address of this machine.
    QList<URL> networkURLs() const override;
    // From these interfaces: duplicates dropped, ordered by the last octet, then the third, the
    // second and the first.
    static QList<URL> makeNetworkURLs(const QList<DiscoveryIPv4Interface> &interfaces, const QString &accessKey);

    // http://127.0.0.1:58143/stage and /preview.
    static const URL &localStageURL();
    static const URL &localPreviewURL();
    // The page as served.
    static const QByteArray &page();
    // "Couldn’t start the HTML overlay on port 58143."
    static QString startFailureText();

    // Connections being read or answered, and sockets not yet closed.
    int connectionCount() const { return m_server.connectionCount(); }
    int openSocketCount() const { return m_server.openSocketCount(); }

private:
    // Listens as the last start asked, and says whether the port was in use when it could not.
    enum class Listening { listening, addressInUse, failed };
    Listening listen();
    // Sets the state a start reached: ready, or the start failure's text (and the tries again).
    void applyStart(Listening listening);
    static QCoro::Task<void> retry(QPointer<MacStageOverlayServer> self, Clock &clock, CancellationToken token);
    bool admits(const QString &peer) const;
    QByteArray respond(QByteArrayView head, const QString &peer);
    QByteArray stateAnswer(bool isPreview);
    void setState(bool ready, std::optional<QString> error);

    // The last state answered, live and preview apart, with its bytes.
    struct StateAnswer {
        std::optional<Payload> payload;
        QByteArray bytes;
    };

    Clock &m_clock;
    const QString m_accessKey;
    std::array<StateAnswer, 2> m_lastState;
    OneRequestServer m_server;
    SnapshotClosure m_snapshot;
    bool m_ready = false;
    std::optional<QString> m_error;
    // As at the last start: whether network peers are served at all.
    bool m_allowNetwork = false;
    // The tries after a start refused because the port is in use.
    CancellationSource m_retry;
};

} // namespace veltrane
