#include "stage/ui/preview/StageOverlayPreview.h"

#include "platform/Clock.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWheelEvent>

namespace veltrane {

namespace {
// The page's own preview background, behind and under the page.
const QColor previewBackground(0x08, 0x0b, 0x10);
constexpr Duration loadLimit {60};
} // namespace

StageOverlayPreview::StageOverlayPreview(Clock &clock, const QUrl &url, QWidget *parent)
    : QWebEngineView(parent)
    // No storage name: off the record.
    , m_profile(new QWebEngineProfile(this))
{
    setAccessibleName(QStringLiteral("HTML overlay preview"));
    setFixedHeight(previewHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *const page = new QWebEnginePage(m_profile, this);
    page->setBackgroundColor(previewBackground);
    // Chromium takes every wheel event over the view, even when the page cannot scroll, so a pane
    // scrolled by the wheel would stop wherever the preview passes under the pointer. The page's
    // widgets come and go with it: each is watched as it is added.
    installEventFilter(this);
    for (QWidget *const child : findChildren<QWidget *>())
        child->installEventFilter(this);
    setPage(page);
    QPointer<StageOverlayPreview> self(this);
    m_loadLimit = SharedTask<void>::start([self, &clock](CancellationToken token) -> QCoro::Task<void> {
        // The view may be gone, and with it the designer that lent the clock, before this starts.
        if (!self)
            co_return;
        co_await clock.sleep(loadLimit, token);
        if (self)
            self->stop();
    });
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_loadEnded = false; });
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        m_loadLimit.cancel();
        m_loadEnded = true;
        followVisibility();
    });
    load(url);
}

StageOverlayPreview::~StageOverlayPreview()
{
    m_loadLimit.cancel();
    if (m_window)
        m_window->removeEventFilter(this);
    // The page before its profile.
    delete page();
}

void StageOverlayPreview::resizeEvent(QResizeEvent *event)
{
    QWebEngineView::resizeEvent(event);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void StageOverlayPreview::showEvent(QShowEvent *event)
{
    QWebEngineView::showEvent(event);
    watchWindow();
    followVisibility();
}

void StageOverlayPreview::hideEvent(QHideEvent *event)
{
    QWebEngineView::hideEvent(event);
    followVisibility();
}

bool StageOverlayPreview::seen() const
{
    // A minimised window's widgets are sent hide events but stay visible.
    return isVisible() && !window()->isMinimized();
}

void StageOverlayPreview::followVisibility()
{
    QWebEnginePage *const page = this->page();
    if (seen()) {
        if (page->lifecycleState() != QWebEnginePage::LifecycleState::Active)
            page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
        page->setVisible(true);
        return;
    }
    // A hidden page still runs its scripts, only less often: it is frozen, which WebEngine allows
    // only once it is hidden. A page that is loading is frozen when its load ends (within the
    // load limit), so that a freeze never leaves it half loaded.
    page->setVisible(false);
    if (m_loadEnded && page->lifecycleState() == QWebEnginePage::LifecycleState::Active)
        page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
}

void StageOverlayPreview::watchWindow()
{
    // Its own state changes already pass the view's filter.
    QWidget *const top = window();
    if (top == m_window || top == this)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = top;
    top->installEventFilter(this);
}

bool StageOverlayPreview::eventFilter(QObject *watched, QEvent *event)
{
    // A window restored is not always followed by show events: a platform that exposes it before
    // it reports the new state has had its widgets shown while the window was still minimised.
    if (event->type() == QEvent::WindowStateChange)
        followVisibility();
    if (event->type() == QEvent::ChildAdded) {
        QObject *const child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this);
    }
    if (event->type() != QEvent::Wheel)
        return QWebEngineView::eventFilter(watched, event);
    const auto *const wheel = static_cast<QWheelEvent *>(event);
    // Qt does not pass a wheel event it did not receive from the system on to the parents: each
    // is asked in turn, up to the first that scrolls.
    for (QWidget *receiver = parentWidget(); receiver; receiver = receiver->parentWidget()) {
        QWheelEvent forwarded(receiver->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
            wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
            wheel->inverted(), wheel->source(), wheel->pointingDevice());
        QCoreApplication::sendEvent(receiver, &forwarded);
        if (forwarded.isAccepted() || receiver->isWindow())
            break;
    }
    return true;
}

} // namespace veltrane
