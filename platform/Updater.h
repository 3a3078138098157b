#pragma once

#include <functional>

namespace veltrane {

// What the updater asks of its owner before relaunching the application to install an update.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // True holds the relaunch back: the owner calls `relaunch` once, later, when it may happen.
    // False lets the updater relaunch at once (and `relaunch` is never to be called).
    virtual bool postponeRelaunch(std::function<void()> relaunch) = 0;
};

// The software-update controller: made without starting, started once the application has
// launched, asked to check now from the menu, and holding the automatic-download setting. An
// implementation that downloads must check the signature of every update on an HTTPS feed.
// Main thread only.
class Updater {
public:
    virtual ~Updater() = default;

    virtual void start() = 0;
    virtual bool isStarted() const = 0;
    virtual void checkForUpdates() = 0;

    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
};

} // namespace veltrane
