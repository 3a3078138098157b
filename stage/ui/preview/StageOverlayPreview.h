#pragma once

#include "platform/SharedTask.h"

#include <QPointer>
#include <QWebEngineView>

class QWebEngineProfile;

namespace veltrane {

class Clock;

// The overlay page as this machine's own server serves it for the preview (`url`: "/preview" on
// the loopback address), in a web view that keeps nothing: an off-the-record profile, so no cookies,
// cache or storage survive it. The page then polls its own state. A load that has not finished
// after 60 s is stopped. While the view cannot be seen (hidden, or its window closed or
// minimised) the page is frozen once its load has ended: its scripts, and with them its polls,
// stop, and it draws nothing; it runs again the moment the view is seen. Main thread only;
// `clock` must outlive it.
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
    // The wheel over the view and its page goes to the view's parent; the window's state changes
    // are followed.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Whether anyone can see the view: shown, in a window that is not minimised.
    bool seen() const;
    // Runs the page while the view is seen, else hides it and freezes it once loaded.
    void followVisibility();
    // Follows the state of the window the view is in now.
    void watchWindow();

    QWebEngineProfile *m_profile;
    // The window whose state changes are followed.
    QPointer<QWidget> m_window;
    // Whether the page's last load ended (finished, failed or stopped).
    bool m_loadEnded = false;
    // Stops the load at its limit; cancelled when the load ends.
    SharedTask<void> m_loadLimit;
};

} // namespace veltrane
