#pragma once

#include "platform/SharedTask.h"

#include <QWebEngineView>

class QWebEngineProfile;

namespace veltrane {

class Clock;

// The overlay page as this machine's own server serves it for the preview (`url`: "/preview" on
// the loopback address), in a web view that keeps nothing: an off-the-record profile, so no cookies,
// cache or storage survive it. The page then polls its own state. A load that has not finished
// after 60 s is stopped. Main thread only; `clock` must outlive it.
class StageOverlayPreview : public QWebEngineView {
    Q_OBJECT

public:
    static constexpr int previewHeight = 190;
    static constexpr qreal cornerRadius = 8;

    StageOverlayPreview(Clock &clock, const QUrl &url, QWidget *parent = nullptr);
    ~StageOverlayPreview() override;

protected:
    // Clipped to a rounded rectangle.
    void resizeEvent(QResizeEvent *event) override;
    // The wheel over the view and its page goes to the view's parent.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWebEngineProfile *m_profile;
    // Stops the load at its limit; cancelled when the load ends.
    SharedTask<void> m_loadLimit;
};

} // namespace veltrane
