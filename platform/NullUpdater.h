#pragma once

#include "platform/Updater.h"

namespace veltrane {

// The updater on Linux, where updates come with the installation (the package manager): it
// never looks for, downloads nor relaunches anything, so it never asks its delegate. The
// automatic-download toggle is kept in memory for the menu, off at start.
class NullUpdater final : public Updater {
public:
    void start() override { m_started = true; }
    bool isStarted() const override { return m_started; }
    void checkForUpdates() override { }

    bool automaticallyDownloadsUpdates() const override { return m_automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool on) override { m_automaticDownloads = on; }

private:
    bool m_started = false;
    bool m_automaticDownloads = false;
};

} // namespace veltrane
