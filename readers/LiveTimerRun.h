#pragma once

#include "model/SharedTimerReading.h"
#include "platform/Cancellation.h"
#include "platform/URL.h"

#include <QList>
#include <QString>

#include <memory>

namespace veltrane {

class LiveTimerConnection;

// The run of a LiveTimerConnection that a provider's step works for. A value the step keeps across
// its awaits: it holds the connection weakly, so a step that outlives its run or its connection
// learns so here, and nothing it reports then goes out. Main thread only.
class LiveTimerRun {
public:
    LiveTimerRun(std::weak_ptr<LiveTimerConnection> connection, quint64 generation, CancellationToken token);

    // The connection still exists and this is its current run.
    bool isCurrent() const;
    const CancellationToken &token() const { return m_token; }

    // Through the connection's callbacks; nothing happens unless the run is current.
    void report(const QList<SharedTimerReading> &readings) const;
    void reportContact() const;
    void reportBrowserURL(const URL &url) const;

    // Queues a text message on the run's WebSocket. Throws SharedTimerError(connection) when the
    // run has no open WebSocket.
    void sendText(const QString &text) const;

private:
    std::shared_ptr<LiveTimerConnection> current() const;

    std::weak_ptr<LiveTimerConnection> m_connection;
    quint64 m_generation;
    CancellationToken m_token;
};

} // namespace veltrane
