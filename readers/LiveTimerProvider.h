#pragma once

#include "model/SharedTimerSource.h"
#include "platform/Clock.h"
#include "platform/URL.h"
#include "readers/LiveTimerRun.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace veltrane {

class TimerHTTP;
class TimerSecretStoring;

// A raw TCP stream's host (IPv6 without brackets) and port.
struct LiveTimerTCPAddress {
    QString host;
    quint16 port = 0;
};

// Where a provider's stream is: a WebSocket address, or a raw TCP stream.
using LiveTimerStreamAddress = std::variant<QUrl, LiveTimerTCPAddress>;

// One streaming provider's state and steps. Its LiveTimerConnection makes it with the connection
// and owns it for the connection's whole life, so what it holds carries over from run to run.
// The connection checks the endpoint and the local-network rule, calls open(), opens the stream at
// the address open() gives and hands every received message to step(), one at a time. Each
// WebSocket message counts as contact before its step; a TCP stream's chunks are not messages, so
// there the provider reports contact itself. After each answered ping of a WebSocket the
// connection calls refresh(). Steps report through the run they are given and throw to end it.
//
// Main thread only. Owned through std::shared_ptr: a step that awaits holds its provider weakly.
class LiveTimerProvider {
public:
    LiveTimerProvider(SharedTimerSource source, Clock &clock);
    virtual ~LiveTimerProvider() = default;
    LiveTimerProvider(const LiveTimerProvider &) = delete;
    LiveTimerProvider &operator=(const LiveTimerProvider &) = delete;

    const SharedTimerSource &source() const { return m_source; }

    // False when the endpoint may lie outside the local network (a provider's own cloud service).
    virtual bool needsLocalNetworkGuard() const { return true; }
    // Once per run, after the endpoint checks: loads what the provider needs before its stream
    // opens (and may report it). The stream's address, or none when the run ended quietly.
    virtual QCoro::Task<std::optional<LiveTimerStreamAddress>> open(LiveTimerRun run) = 0;
    // One received WebSocket message, or the next chunk of a TCP stream.
    virtual QCoro::Task<void> step(LiveTimerRun run, QByteArray message) = 0;
    // What the health loop does after an answered ping; a throw has the socket closed.
    virtual QCoro::Task<void> refresh(LiveTimerRun run);

    // The address of one API call: `path` appended to the endpoint, with `extraItems` as its
    // query, percent-encoded whole.
    virtual URL apiURL(const QString &path, const QList<std::pair<QString, QString>> &extraItems = {}) const;

protected:
    Clock &clock() const { return m_clock; }

private:
    SharedTimerSource m_source;
    Clock &m_clock;
};

// The provider part of a streaming source. A provider that does not stream gets one whose open()
// fails with SharedTimerError(unsupported).
std::shared_ptr<LiveTimerProvider> makeLiveTimerProvider(
    const SharedTimerSource &source, TimerSecretStoring *secrets, std::shared_ptr<TimerHTTP> http, Clock &clock);

} // namespace veltrane
