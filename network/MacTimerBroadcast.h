#pragma once

#include <QObject>

#include <optional>

namespace veltrane {

class MacLocalTimers;
class SettingsStore;
class TimerStore;

// LAN sharing of this computer's countdowns. For now a stand-in that never shares: it keeps
// what the application hands it, so the shell's launch and quit order can be followed, and
// starts no listener and advertises nothing. Main thread only.
class MacTimerBroadcast : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)

public:
    // What attach() was given.
    struct Attachment {
        TimerStore *store = nullptr;
        MacLocalTimers *localTimers = nullptr;
        // None: the default port.
        std::optional<quint16> port;
        bool advertise = false;
    };

    explicit MacTimerBroadcast(SettingsStore &defaults, QObject *parent = nullptr);

    // True while this computer shares its countdowns.
    bool sharing() const { return false; }

    void attach(TimerStore &store, MacLocalTimers *localTimers, std::optional<quint16> port, bool advertise);
    // Ends the change observations and stops sharing; no-op when nothing runs.
    void shutdown();

    const std::optional<Attachment> &attachment() const { return m_attachment; }
    bool isShutDown() const { return m_shutDown; }

Q_SIGNALS:
    void sharingChanged();
    void attached();
    void shutDown();

private:
    std::optional<Attachment> m_attachment;
    bool m_shutDown = false;
};

} // namespace veltrane
