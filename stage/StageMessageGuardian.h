#pragma once

#include "stage/message/StageMessagePulse.h"

#include <QList>
#include <QString>
#include <QTimer>

#include <optional>

#include <sys/types.h>

namespace veltrane {

// Starts Vigilo for each Stage Message sending session and feeds it one pulse per heartbeat, so
// that the Stage Message is cleaned up should the application die mid-session. Vigilo's standard
// input is a pipe this object owns; its output goes to /dev/null.
//
// The application never waits for, signals or kills the helper: closing the pipe (with or
// without a final clean pulse) is the only way a session ends, and the helper exits by itself.
// Exited helpers are reaped here (see reapExitedHelpers) so none lingers as a zombie.
//
// Main thread only. One instance, owned by the application model.
class StageMessageGuardian final {
public:
    // Vigilo beside the application's own executable.
    StageMessageGuardian();
    // A helper at `helperPath` (tests use a stand-in).
    explicit StageMessageGuardian(QString helperPath);
    StageMessageGuardian(const StageMessageGuardian &) = delete;
    StageMessageGuardian &operator=(const StageMessageGuardian &) = delete;
    // Closes the pipe like stop(): a session still open then counts as broken.
    ~StageMessageGuardian();

    static QString defaultHelperPath();

    // Launches the helper when none is held, then writes one pulse with `clean` false. Throws the
    // launch error (std::system_error) when the helper cannot be started, StageMessageError::response
    // when the session's helper has exited, and std::system_error when the write fails, the pipe
    // being full included (a helper that stopped reading must not freeze the application).
    void send(qint64 port, QString original, QString owned, std::optional<QString> pending);
    // Writes the last pulse again with `clean` true (when there is one and the helper runs), then
    // closes the pipe. Never fails.
    void finish();
    // Closes the pipe without a final pulse. Never fails.
    void stop();

    bool isSessionOpen() const { return m_process.has_value(); }

private:
    void launch();
    bool isHelperRunning();
    void closeSession();
    void reapExitedHelpers();

    QString m_helperPath;
    std::optional<pid_t> m_process; // the session's helper; kept after it exits until the session ends
    bool m_processExited = false; // reaped already
    int m_input = -1; // writing end of the helper's standard input
    std::optional<StageMessagePulse> m_pulse;

    QList<pid_t> m_unreaped; // helpers of ended sessions, still finishing their own work
    QTimer m_reapTimer;
};

} // namespace veltrane
