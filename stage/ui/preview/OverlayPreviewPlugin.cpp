// The live preview's module: its one entry makes a StageOverlayPreview.
#include "stage/ui/OverlayPreviewFactory.h"
#include "stage/ui/preview/StageOverlayPreview.h"

#include <QObject>

namespace veltrane {

class OverlayPreviewPlugin : public QObject, public OverlayPreviewFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VeltraneOverlayPreviewFactory_iid)
    Q_INTERFACES(veltrane::OverlayPreviewFactory)

public:
    QWidget *makePreview(Clock &clock, const QUrl &url) override { return new StageOverlayPreview(clock, url); }
};

} // namespace veltrane

#include "OverlayPreviewPlugin.moc"
