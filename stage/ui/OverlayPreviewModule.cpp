/*
 * Loads the preview's plugin on demand and hands each request to its factory, which is kept after
 * the first success; a failure comes back as text in place of the widget. The environment is
 * prepared separately, ahead of all this.
 */
#include "stage/ui/OverlayPreviewModule.h"

#include "stage/ui/OverlayPreviewFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

#include <unistd.h>

#include <utility>

namespace veltrane {

OverlayPreviewModule::OverlayPreviewModule(QString path)
    : m_path(std::move(path))
{
}

OverlayPreviewModule &OverlayPreviewModule::installed()
{
    // Built on the first call, which needs the application object: the path comes from
    // applicationDirPath().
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
        // Null when the library did not load; a root of another type fails the cast below instead.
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

void OverlayPreviewModule::prepareEnvironment()
{
    // A variable already set is left alone, whatever its value.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QByteArray given = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Looked up again, since the lines above may just have set it.
    const QByteArray flags = chromiumFlags(given, qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    if (flags != given)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QByteArray OverlayPreviewModule::chromiumFlags(QByteArrayView given, bool sandboxDisabled)
{
    // Compared as whole words, so a longer switch that merely starts the same does not count. The
    // result keeps the spacing of `given`: "--no-sandbox" becomes "--no-sandbox --no-zygote".
    const QList<QByteArray> switches = given.toByteArray().simplified().split(' ');
    QByteArray flags = given.toByteArray();
    if ((sandboxDisabled || switches.contains("--no-sandbox")) && !switches.contains("--no-zygote"))
        flags += flags.isEmpty() ? "--no-zygote" : " --no-zygote";
    return flags;
}

} // namespace veltrane
