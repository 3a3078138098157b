/*
 * Builds each page address once from the UTF-8 build settings and hands out references to
 * function-local statics.
 */
#include "announcements/MakerPageURLs.h"

#include "BuildSettings.h"

namespace veltrane {

const QUrl &drovikPageURL()
{
    static const QUrl url(QString::fromUtf8(build::drovikURL));
    return url;
}

const QUrl &sorvyPageURL()
{
    static const QUrl url(QString::fromUtf8(build::sorvyURL));
    return url;
}

const QUrl &havrelHomeURL()
{
    static const QUrl url(QString::fromUtf8(build::havrelURL));
    return url;
}

const QUrl &havrelTeamAppsURL()
{
    static const QUrl url = [] {
        // A copy, so the home address stays unchanged; its scheme and host carry over while path
        // and query are replaced.
        QUrl made = havrelHomeURL();
        made.setPath(QStringLiteral("/account/apps/"));
        made.setQuery(QStringLiteral("from=timer"));
        return made;
    }();
    return url;
}

} // namespace veltrane
