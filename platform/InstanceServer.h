#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace veltrane {

// The first instance's side of the single-instance socket: it holds the folder's lock file for
// as long as it lives, so two first starts can never both listen, and listens on
// "<folder>/instance.socket" for one line per connection (platform/InstanceMessage.h). Only
// peers of this user are heard (SO_PEERCRED); a line that is not a message, a line longer than
// the limit and a peer silent for peerTimeLimit are dropped without a word: what a peer sends is
// never logged, since a callback URL carries a sign-in code. Main thread only; the owner may
// delete the server from a slot of its signals.
class InstanceServer final : public QObject {
    Q_OBJECT

public:
    enum class ListenResult {
        listening,
        // Another instance holds the lock: this start is the second one.
        taken,
        // The lock file or the socket could not be made.
        failed,
    };

    static constexpr Duration peerTimeLimit {5};

    explicit InstanceServer(Clock &clock, QObject *parent = nullptr);
    ~InstanceServer() override;

    InstanceServer(const InstanceServer &) = delete;
    InstanceServer &operator=(const InstanceServer &) = delete;

    // Takes the lock, removes a socket left by an instance that died, and listens. Once only.
    ListenResult listen(const QString &folder);

    static QString socketPath(const QString &folder);

Q_SIGNALS:
    void showRequested();
    void callbackURLReceived(const QString &url);

private:
    void acceptPending();
    void readLine(QLocalSocket *socket);

    Clock &m_clock;
    QLocalServer *m_server = nullptr;
    int m_lockFD = -1;
};

} // namespace veltrane
