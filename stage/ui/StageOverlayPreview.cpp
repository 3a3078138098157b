#include "stage/ui/StageOverlayPreview.h"

#include "platform/Clock.h"
#include "stage/overlay/MacStageOverlayServer.h"

#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace veltrane {

namespace {
// The page's own preview background, behind and under the page.
const QColor previewBackground(0x08, 0x0b, 0x10);
constexpr Duration loadLimit {60};
} // namespace

StageOverlayPreview::StageOverlayPreview(Clock &clock, QWidget *parent)
    : QWebEngineView(parent)
    // No storage name: off the record.
    , m_profile(new QWebEngineProfile(this))
{
    setAccessibleName(QStringLiteral("HTML overlay preview"));
    setFixedHeight(previewHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *const page = new QWebEnginePage(m_profile, this);
    page->setBackgroundColor(previewBackground);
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
    connect(page, &QWebEnginePage::loadFinished, this, [this] { m_loadLimit.cancel(); });
    load(MacStageOverlayServer::localPreviewURL().toQUrl());
}

StageOverlayPreview::~StageOverlayPreview()
{
    m_loadLimit.cancel();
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

} // namespace veltrane
