#include "stage/ui/OverlayPreviewModule.h"

#include "stage/ui/OverlayPreviewFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

#include <utility>

namespace veltrane {

OverlayPreviewModule::OverlayPreviewModule(QString path)
    : m_path(std::move(path))
{
}

OverlayPreviewModule &OverlayPreviewModule::installed()
{
    static OverlayPreviewModule module(installedPath());
    return module;
}

QString OverlayPreviewModule::installedPath()
{
    return QDir::cleanPath(
        QCoreApplication::applicationDirPath() + u'/' + QStringLiteral(VELTRANE_OVERLAY_PREVIEW_MODULE));
}

OverlayPreviewModule::Made OverlayPreviewModule::makePreview(Clock &clock, const QUrl &url)
{
    if (!m_factory) {
        // The loader is not kept: the library stays loaded without it, and is never unloaded.
        QPluginLoader loader(m_path);
        QObject *const root = loader.instance();
        m_factory = qobject_cast<OverlayPreviewFactory *>(root);
        if (!m_factory) {
            // Qt's reason does not always name the file.
            return (root ? QStringLiteral("Not the preview module.") : loader.errorString())
                + QStringLiteral(" (%1)").arg(QDir::toNativeSeparators(m_path));
        }
    }
    return m_factory->makePreview(clock, url);
}

} // namespace veltrane
