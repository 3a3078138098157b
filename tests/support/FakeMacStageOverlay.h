#pragma once

#include "stage/MacStageOverlay.h"

#include <QList>

namespace veltrane::testing {

// An overlay server the test drives: it records start and stop, keeps the snapshot closure, and
// becomes ready or fails when the test says so, announcing each change as the real one does.
class FakeMacStageOverlay final : public MacStageOverlay {
    Q_OBJECT

public:
    explicit FakeMacStageOverlay(QString accessKey)
        : accessKey(std::move(accessKey))
    {
    }

    bool ready() const override { return m_ready; }
    std::optional<QString> error() const override { return m_error; }
    void setSnapshot(SnapshotClosure closure) override { snapshot = std::move(closure); }
    void start(bool allowNetwork) override { starts.append(allowNetwork); }
    void stop() override { ++stops; }
    QList<URL> networkURLs() const override { return urls; }

    void setReady(bool ready)
    {
        m_ready = ready;
        Q_EMIT changed();
    }
    void setError(std::optional<QString> error)
    {
        m_error = std::move(error);
        Q_EMIT errorChanged(m_error);
        Q_EMIT changed();
    }

    const QString accessKey;
    SnapshotClosure snapshot;
    QList<bool> starts;
    // What networkURLs() answers.
    QList<URL> urls;
    int stops = 0;

private:
    bool m_ready = false;
    std::optional<QString> m_error;
};

} // namespace veltrane::testing
